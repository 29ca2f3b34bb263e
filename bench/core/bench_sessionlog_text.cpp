// The session log masks every text it writes in one pass, so a page that logs a
// whole document, or one built to hurt, must cost time in proportion to its
// length. Each text here repeats one pattern that makes the masker look back or
// ahead (names before colons, URLs, quotes and lists, options, schemes) up to
// 100k and 800k characters; the figure is the time at 800k and how many times
// the time at 100k it is, which stays near 8 while the scan is linear. The
// app's own secrets are registered first, as a running app holds them, so each
// text is also searched for them.
// Goal: every ratio near 8; the worst pattern's time at 800k is printed last.
#include "core/SessionLogSecrets.h"
#include "core/SessionLogText.h"

#include "FigureReporter.h"

#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Pattern
{
    const char *name;
    const char *unit;
    // What the text starts with, before its first unit, and ends with.
    const char *head = "";
    const char *tail = "";
};

// A unit written with its number where %1 stands, so no two repeats are alike;
// a unit without one makes a single run of itself as long as the text, which a
// tail may end with a letter, so the run is read through.
const Pattern patterns[] = {
    {"prose", "the quick brown fox %1 jumps over the lazy dog. "},
    {"short phrases before colons", "a b c: d%1, "},
    {"secret names before colons", "my password: x%1\n"},
    {"a secret's name, a word and a colon", "the API key is: x%1\n"},
    {"sentences with a colon", "this one is: fine %1. "},
    {"URL parameters", "?a=1&code=x%1&b=%3D2&"},
    {"URLs with a password", "https://ann:p%1@h/ "},
    {"URLs with a password holding a slash", "https://ann:a/b%1==@host/x "},
    {"URLs one inside another", "https://a:b%1/"},
    {"URLs with a colon and no at sign", "https://ann:x%1/a?b#c "},
    {"URLs with a slash before an at sign", "https://a:b/%1@"},
    {"URLs with a password holding @, / and @", "https://ann:P@s/%1@host/x "},
    {"URLs with a password, then a path's @s, in one word", "https://a:b@c/@d%1?e=f@g#@h/"},
    {"URLs with a password holding @, & and @, then a query's &@", "https://ann:P@s&%1@host/x?a=1&@b "},
    {"links to a person's page", "https://social.example/users/@ann%1/posts "},
    {"list pairs", "[\"X-Api-Key\",\"v%1\"],"},
    {"list pairs over lines", "[\n  \"X-Api-Key\",\r\n\t\"v%1\"\n]\n"},
    {"list elements", "\"a%1\",  \n"},
    {"JSON pairs", "{\"name\":\"Cookie\",\"value\":\"v%1\"},"},
    {"escaped JSON", "\\\"password\\\":\\\"v%1\\\",\\\"n\\\":1,"},
    {"values before their names", "{\"value\":{\"value\":\"v%1\","},
    {"command line options", "-u a:%1 -uann:b -b c=1 -x "},
    {"words after a dash", "-uploads -usage:%1 -u-%1 "},
    {"command line options in a JSON string", "-u \\\"a:%1\\\" -U\\\"b:c\\\" -u\\\"d "},
    {"URLs after options", "-b https://ann:p%1@h/ --cookie=https://a:b%1@c -b cookies%1.txt -u 'https://a:%1@h' "},
    {"URLs after options in quotes left open", "-b \"https://a:%1 -b 'https://a:b@%1 --cookie=\\\"https://a "},
    {"URLs with a password holding an apostrophe", "https://ann:pa'ss%1@host/x "},
    {"URLs with apostrophes and no at sign, in one word", "https://a:b'c%1'd/"},
    {"words with apostrophes after options", "-u a:b'c'%1 -b c'd=%1 -uann:e'f "},
    {"URLs with a password holding two apostrophes", "https://ann:pa''ss%1@host/x "},
    {"words with two apostrophes after options", "-u a:b''c%1 -uann:d''e --user=f:g''%1 "},
    {"quoted values with apostrophes", "password='it''s %1' -u 'a:b'c' -H 'Cookie: d'e%1' "},
    {"secret names with a quote left open, a line each", "token='a%1 -u ann:pa'ss -b 'x=1 password='b'c\n"},
    {"a run of apostrophes after a secret's name", "'", "password='", "x"},
    {"a run of apostrophes in a URL's password", "'", "https://ann:", "x"},
    {"a run of apostrophes after a user option", "'", "curl -u ann:", "x"},
    {"quoted values closed before a sentence's mark", "set token='a%1'. Then password: 'b'! Is secret='c'?.. "},
    {"secrets' values holding marks", "password=a;b,c\"d'e<f>g(h)i[j]k{l}m\\n%1 ?token=x'y;z&code=p#q pin=1&2#3 "},
    {"secrets' values before the next pair", "sid=a;%1; b=1, token=c,%1, d=2 mfa_code=e&%1&f=3 "},
    {"a run of sentence marks after a quoted secret", ".", "token='a'", "x"},
    {"quoted secrets closed before a word", "set token='a%1's value, token='b'.Then "},
    {"quoted secrets no apostrophe closes", "token='a%1'.b password: 'c'x 'd "},
    {"quoted secrets before sentences with quoted words", "set token='a%1'.Then 'b' c, token='d's 'e' "},
    {"quoted secrets before sentences with quoted words, closed at the end", "token='a%1'.Then 'b 'c's ", "", "'"},
    {"bare secrets in a quoted text with apostrophes", "'x%1 password=a':b 'c' token=d'), it's "},
    {"bare secrets holding an apostrophe before a mark", "password=pa':ss%1 token=ab'),cd 'x secret=e'; "},
    {"secrets' values after a double quote", "\"x run token=a\"b%1 "},
    {"empty URL keys before JSON objects", "?key= {\"headers\":{\"Authorization\":\"Bearer X%1\"}} "},
    {"URL keys with a blank before their values", "https://h/v1?password= x%1&key= \"y%1\" /cb?key= [1] "},
    {"JSON texts after secret names", "token= {\"a\": \"x %1\", \"b\": [1, {\"c\": \"d\"}]} password={\"e\":1} "},
    {"JSON texts left open after secret names", "token= {\"a\": \"x%1 "},
    {"JSON texts with stray quotes after secret names", "token= {\"a\":\"x\"y%1\", \"Authorization\": \"Bearer z\"} "},
    {"brackets after secret names, closed at the end", "token= [\"a%1\", ", "", "]"},
    {"cookie options with a quote closed by a later user option's", "-b 'x%1 -u 'ann:pa''ss%1' "},
    {"cookie options with quotes left open, in one line", "-b 'x%1 "},
    // One apostrophe at the end closes the quote every option opened: each
    // option's argument is the rest of the line, read once.
    {"cookie options with a quote closed at the end", "-b 'x ", "", "'"},
    {"long cookie options with a quote closed at the end", "--cookie 'x ", "", "'"},
    {"cookie options ending a sentence, with a quote closed at the end", "-b 'x. ", "", "'"},
    {"cookie options with a URL, with a quote closed at the end", "-b 'https://a ", "", "'"},
    {"user options with a quote closed at the end", "-u 'x ", "", "'"},
    {"glued user options with a quote closed at the end", "-u'x ", "", "'"},
    {"user options with a double quote left open", "-U \" run api_key=pa(ss%1 "},
    {"user options before options with a value", "-U --password=a%1 -U --x:%1 -u'y' -u z "},
    {"user options whose user starts as an option", "-u -ann=x:%1 -U -p=y:z --user=--q=r:%1 "},
    {"cookie options with a URL then pairs", "-b 'https://h/%1; s=1' --cookie=\\\"https://a:b@c/;t=%1\\\" "},
    {"cookie options with quotes left open, a line each",
     "-b 'x -u a:%1 -b \"y=%1; z=1; -s --cookie=\\\"https://h/; w\n"},
    {"combined and long options", "-su a:%1 -sSu \\\"b:c\\\" --user=d:%1 --user-agent=e -menu f:%1 -sS "},
    {"schemes", "b bearer basic Bearer x%1 "},
    {"quotes", "\"'[,\"%1"},
    {"blanks", "%1 =      :       "},
    {"long names of three words",
     "accessTokenSecretPassword accessTokenSecretPassword accessTokenSecretPassword: x%1\n"},
    {"amounts of tokens", "tokens used: %1 input, total tokens: 5 "},
    {"values with no name", "{\"value\":1,\"value\":2,\"value\":%1,"},
    {"lists inside lists", "[\"Authorization\",[\"X-Api-Key\",[\"Cookie\",\"%1\","},
    {"URL keys with a blank before JSON texts", "https://h/x?key= {\"value\":\"a%1\"} next &password= [\"b c\"] "},
    {"user options with quoted parts and escaped blanks",
     "-u ann:\"pa ss%1\" --user b:'c d' -u e:f\\ g%1 -#u h:i\"j k\"l -4uann:'m' "},
    {"user options with quoted parts inside a JSON string", "-u a:\\\"b c%1\\\" -U d:e\\\\ f -u g\\\"h "},
    {"user options with a quote each, no password", "-u a\"x%1 -u b'y -U c\\ "},
    {"user options with a double quote left open, closed at the end", "-u a:b\"c ", "", "\""},
    {"user options with escaped blanks and quotes", "-u a:b\\ c\\\"d%1 -u e:\\'f%1 "},
    {"user options with a quote left open, a line each", "-u 'a:b%1 -u \"c:d%1 -u e:'f -u g:\"h\n"},
    {"user options with passwords over two lines", "-u 'a:b\nc%1' -u \"d:e\r\nf%1\" -u g:'h\ni' "},
    // The search for the app's secrets reads every escape as the character
    // it stands for: runs that make one escape of the whole text.
    {"a run of backslashes", "\\", "", "u0041"},
    {"a percent escape encoded again and again", "25", "%", "41"},
    {"escapes of lone surrogates", "\\uD800\\\\u%1"},
    {"percent escapes of bytes no character starts with", "%C3%FF%E2%82%1"},
};

// What the app holds while it runs: a device token, connectors' tokens, a
// server's password with marks, speech keys. The masker looks for every one
// of them in each text, as it does in the app.
const char *const registered[] = {
    "FAKEdevice0token0aZ9xQ3mK7pL2vN8",
    "ya29.FAKE-access-token-0123456789abcdef",
    "1//FAKE-refresh-token-0123456789",
    "xoxp-FAKE-0000-1111-2222-abcdef",
    "gho_FAKEgithubtoken0123456789abcdefAB",
    "FAKE pa\"ss/wo\\rd&1",
    "FAKE-speech-key-0001",
    "FAKE-speech-key-0002",
    "FAKE-speech-key-0003",
    "FAKE-speech-key-0004",
};

// Texts that hold the registered secrets in their forms, and that hold only
// their beginnings, which the search follows and then drops.
std::vector<std::string> registeredUnits()
{
    std::vector<std::string> units;
    std::string forms, beginnings;
    for (const char *secret : registered) {
        const QByteArray bytes(secret);
        const QString text = QString::fromUtf8(secret);
        QUrl url(QStringLiteral("https://h.example/"));
        url.setPath(QStringLiteral("/v1/") + text, QUrl::DecodedMode);
        forms += std::string(secret) + " %1 " + bytes.toPercentEncoding().toStdString() + " Basic " +
                 ("ann:" + bytes).toBase64().toStdString() + " " + url.toEncoded().toStdString() + " " +
                 bytes.toPercentEncoding().toPercentEncoding().toStdString() + " ";
        beginnings += bytes.left(bytes.size() - 2).toStdString() + "%1 ";
    }
    units.push_back(forms);
    units.push_back(beginnings);
    return units;
}

QString textOf(const Pattern &pattern, qsizetype size)
{
    const QString unit = QString::fromUtf8(pattern.unit);
    const bool numbered = unit.contains(QLatin1String("%1"));
    QString text = QString::fromUtf8(pattern.head);
    text.reserve(size + 64);
    const QString tail = QString::fromUtf8(pattern.tail);
    for (int n = 0; text.size() < size - tail.size(); ++n)
        text += numbered ? unit.arg(n) : unit;
    text.truncate(size - tail.size());
    text += tail;
    return text;
}

void mask(benchmark::State &state, const Pattern *pattern)
{
    const QString text = textOf(*pattern, state.range(0));
    for (auto _ : state) {
        const QString masked = SessionLogText::masked(text);
        benchmark::DoNotOptimize(masked.constData());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The speech keys each serve a stream of their own, as the app registers
    // them; the rest are held for the run.
    for (const char *secret : registered) {
        const QString value = QString::fromUtf8(secret);
        if (value.startsWith(QLatin1String("FAKE-speech-key-")))
            SessionLogSecrets::replace(QStringLiteral("speech key: ") + value.right(1), value);
        else
            SessionLogSecrets::add(value);
    }
    static const std::vector<std::string> units = registeredUnits();
    static std::vector<Pattern> all(std::begin(patterns), std::end(patterns));
    all.push_back({"registered secrets in their forms", units[0].c_str()});
    all.push_back({"beginnings of registered secrets", units[1].c_str()});
    all.push_back({"a run of base64 holding a registered secret", "A", "Basic ",
                   "QUFBQUFBOkZBS0VkZXZpY2UwdG9rZW4wYVo5eFEzbUs3cEwydk44"});
    for (const Pattern &pattern : all) {
        benchmark::RegisterBenchmark(pattern.name, mask, &pattern)
            ->ArgName("chars")
            ->Arg(100'000)
            ->Arg(800'000)
            ->Unit(benchmark::kMillisecond);
    }
    // The time of each pattern at 100k characters, for the ratio at 800k.
    std::map<std::string, double> at100k;
    std::string worst;
    double worstMs = 0;
    const int status = runBenchmarks(argc, argv, [&](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.error_occurred || run.iterations == 0 || run.run_type == FigureReporter::Run::RT_Aggregate)
            return std::nullopt;
        const std::string name = run.run_name.function_name;
        const double ms = run.GetAdjustedRealTime();
        if (run.run_name.args == "chars:100000") {
            at100k[name] = ms;
            return std::nullopt;
        }
        if (ms > worstMs) {
            worstMs = ms;
            worst = name;
        }
        char line[160];
        const auto small = at100k.find(name);
        if (small != at100k.end() && small->second > 0)
            std::snprintf(line, sizeof line, "%s: %.1f ms at 800k characters (%.1f times 100k)", name.c_str(), ms,
                          ms / small->second);
        else
            std::snprintf(line, sizeof line, "%s: %.1f ms at 800k characters", name.c_str(), ms);
        return std::string(line);
    });
    if (!worst.empty())
        std::printf("worst pattern at 800k characters: %s, %.1f ms\n", worst.c_str(), worstMs);
    return status;
}
