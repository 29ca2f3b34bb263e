// Envelope verification, strict Base64, Ed25519 against RFC 8032, path safety,
// hashing and the app build.
#include "overlay/BundleError.h"
#include "overlay/BundleFixture.h"
#include "overlay/BundleStore.h"
#include "platform/crypto/Ed25519Key.h"
#include "platform/crypto/StrictBase64.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Makes the type known to Qt's meta-type system, through which the optional text column of
// parseAppBuild_data() is stored and fetched.
Q_DECLARE_METATYPE(std::optional<QString>)

using Kind = BundleError::Kind;

namespace {

// Compact output puts no space after a colon. The tests that search or replace text such as
// "build":12 in the result depend on that.
QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Standard alphabet with its fill characters, the one form that the strict decoder accepts.
QByteArray b64(const QByteArray &bytes)
{
    return bytes.toBase64();
}

} // namespace

// Most tests start from one valid manifest, change a single thing, sign the result with this run's
// key and hand it to BundleStore::verify(). Rows with several faults at once pin the order of the
// checks: the envelope's form comes before the key id, and bridge, app build, entry and paths
// follow in that order. The remaining tests take the building blocks one by one: Base64,
// signatures, path rules, hashing and the reading of the app build. The signer and the valid
// manifest are shared by all tests and are copied, not altered.
class TestVerify : public QObject
{
    Q_OBJECT

private:
    BundleFixture fx;
    // Filled once in initTestCase(). The data functions read it too, which works because Qt Test
    // runs initTestCase() before them.
    BundleManifest good;

    // A well-signed envelope whose parts can be changed one at a time.
    QByteArray envelopeWith(const QByteArray &payload, std::optional<QByteArray> signature = std::nullopt,
                            std::optional<QString> keyId = std::nullopt, const QByteArray &payloadText = {}) const
    {
        // The signature covers the raw payload bytes, not their Base64 text. A test can therefore
        // pass a damaged payloadText while the signature still fits the payload. An empty
        // payloadText means the regular encoding.
        const QByteArray sig = signature.value_or(fx.signer.sign(payload));
        return json({{QStringLiteral("keyId"), keyId.value_or(fx.signer.keyID())},
                     {QStringLiteral("payload"), QString::fromLatin1(payloadText.isEmpty() ? b64(payload) : payloadText)},
                     {QStringLiteral("signature"), QString::fromLatin1(b64(sig))}});
    }

    // The change is made on the JSON object and not on a BundleManifest, so a test can also drop a
    // key or store a type that the struct could not hold.
    QByteArray manifestJson(const std::function<void(QJsonObject &)> &change) const
    {
        QJsonObject object = good.toJson();
        change(object);
        return json(object);
    }

private slots:
    // The order of the two files matters: other tests reach index.html, which is the entry, as
    // files[0] and js/app.js as files[1].
    void initTestCase()
    {
        good = BundleFixture::manifest(
            QStringLiteral("2.0.1"), 12,
            {{QStringLiteral("index.html"), "<html></html>"}, {QStringLiteral("js/app.js"), "console.log(1)"}});
    }

    // The bytes column counts only in rows that are ok. QByteArray::fromBase64() by default skips
    // foreign characters and tolerates missing fill, so many of the refused rows would pass there.
    void strictBase64_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");

        QTest::addRow("empty") << QByteArray() << true << QByteArray();
        QTest::addRow("no fill") << QByteArray("QUJD") << true << QByteArray("ABC");
        QTest::addRow("one fill") << QByteArray("QUI=") << true << QByteArray("AB");
        QTest::addRow("two fill") << QByteArray("QQ==") << true << QByteArray("A");
        QTest::addRow("two groups") << QByteArray("QUJDQUI=") << true << QByteArray("ABCAB");
        // The two last characters of the alphabet stand for 62 and 63. The bits 111110 111111
        // 111110 111111 regroup into the bytes fb, ff and bf.
        QTest::addRow("all of the alphabet") << QByteArray("+/+/") << true << QByteArray::fromHex("fbffbf");
        QTest::addRow("missing fill") << QByteArray("QUI") << false << QByteArray();
        QTest::addRow("half the fill") << QByteArray("QQ=") << false << QByteArray();
        QTest::addRow("line break at the end") << QByteArray("QUJD\n") << false << QByteArray();
        QTest::addRow("line break inside") << QByteArray("QUJD\nQUJD") << false << QByteArray();
        QTest::addRow("CRLF") << QByteArray("QUJD\r\n") << false << QByteArray();
        QTest::addRow("space") << QByteArray("QU JD") << false << QByteArray();
        QTest::addRow("tab") << QByteArray("QUJ\tD") << false << QByteArray();
        QTest::addRow("url-safe minus") << QByteArray("QUJ-") << false << QByteArray();
        QTest::addRow("url-safe underscore") << QByteArray("QUJ_") << false << QByteArray();
        // A single character carries 6 bits, too few for one byte, so three fill characters cannot
        // occur.
        QTest::addRow("three fill") << QByteArray("Q===") << false << QByteArray();
        QTest::addRow("fill first") << QByteArray("=QUI") << false << QByteArray();
        QTest::addRow("fill inside a group") << QByteArray("QU=I") << false << QByteArray();
        // Each group is well formed by itself, but fill may stand only at the end of the whole
        // text.
        QTest::addRow("fill in an early group") << QByteArray("QUI=QUJD") << false << QByteArray();
        // The length is given because a plain C string would end at the NUL, leaving "QUJ" and
        // testing a missing fill instead.
        QTest::addRow("nul") << QByteArray("QUJ\0", 4) << false << QByteArray();
        QTest::addRow("high byte") << QByteArray("QUJ\xc3") << false << QByteArray();
    }

    void strictBase64()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        const auto decoded = StrictBase64::decode(text);
        // The value is compared only on success, since reading an empty optional is undefined.
        QCOMPARE(decoded.has_value(), ok);
        if (ok)
            QCOMPARE(*decoded, bytes);
    }

    void verifyAcceptsAGoodEnvelope()
    {
        const BundleManifest manifest = BundleStore::verify(fx.envelope(good), fx.trust());
        QCOMPARE(manifest, good);
        QCOMPARE(manifest.files.size(), 2);
        QCOMPARE(manifest.files[1].path, QStringLiteral("js/app.js"));
    }

    // The result equals the original manifest although the signed bytes hold more. So the
    // signature has to be checked over the payload as received; encoding the decoded manifest
    // again would lose the extra keys and the signature would no longer fit.
    void verifyIgnoresExtraKeys()
    {
        const QByteArray payload = manifestJson([](QJsonObject &o) {
            o.insert(QStringLiteral("extra"), QStringLiteral("yes"));
            // toArray() and toObject() return copies, so the changed entry has to be put back into
            // the array and the array back into the object.
            QJsonArray files = o.value(QStringLiteral("files")).toArray();
            QJsonObject first = files[0].toObject();
            first.insert(QStringLiteral("mime"), QStringLiteral("text/html"));
            files[0] = first;
            o.insert(QStringLiteral("files"), files);
        });
        QCOMPARE(BundleStore::verify(envelopeWith(payload), fx.trust()), good);
        // The envelope may carry other keys too.
        QJsonObject envelope = QJsonDocument::fromJson(envelopeWith(good.toJsonBytes())).object();
        // The signature covers only the payload, so adding a key to the envelope needs no new
        // signature.
        envelope.insert(QStringLiteral("note"), 1);
        QCOMPARE(BundleStore::verify(json(envelope), fx.trust()), good);
    }

    // Up to the key rows the envelope itself is at fault, then the key id, then the signature, and
    // last the content of a correctly signed manifest.
    void verifyFailures_data()
    {
        QTest::addColumn<QByteArray>("envelope");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");

        const QByteArray payload = good.toJsonBytes();
        const QString wrongKey = QStringLiteral("0123456789abcdef");
        // The name goes through "%s" because addRow() takes a format string. The kind is stored as
        // an int, so the enum needs no registration with the meta-type system.
        const auto row = [](const char *name, const QByteArray &envelope, Kind kind, const char *description) {
            QTest::addRow("%s", name) << envelope << int(kind) << QString::fromUtf8(description);
        };
        const char *badEnvelope = "manifest is not a signed envelope";

        row("not JSON", "hello", Kind::BadEnvelope, badEnvelope);
        row("a JSON array", "[]", Kind::BadEnvelope, badEnvelope);
        // Built by hand, since envelopeWith() writes all three keys, each as a string.
        row("keyId missing",
            json({{QStringLiteral("payload"), QString::fromLatin1(b64(payload))},
                  {QStringLiteral("signature"), QString::fromLatin1(b64(fx.signer.sign(payload)))}}),
            Kind::BadEnvelope, badEnvelope);
        row("payload not a string",
            json({{QStringLiteral("keyId"), fx.signer.keyID()},
                  {QStringLiteral("payload"), 5},
                  {QStringLiteral("signature"), QString::fromLatin1(b64(fx.signer.sign(payload)))}}),
            Kind::BadEnvelope, badEnvelope);
        QByteArray broken = b64(payload);
        // Position 8 lies between two groups of four. A lenient decoder would skip the line break
        // and get the very bytes that were signed, so only strict decoding can refuse this row.
        broken.insert(8, '\n');
        row("line break in the payload", envelopeWith(payload, std::nullopt, std::nullopt, broken), Kind::BadEnvelope,
            badEnvelope);
        QByteArray padded = payload; // JSON allows trailing spaces; give it a length that needs fill
        // One byte left over after groups of three takes two characters and "==". A length of 300
        // gets one space and becomes 301; a length of 302 gets two and becomes 304.
        while (padded.size() % 3 != 1)
            padded += ' ';
        QByteArray unfilled = b64(padded);
        QVERIFY(unfilled.endsWith("=="));
        unfilled.chop(2);
        // The padded payload is what gets signed, so the missing fill is the only fault.
        row("payload without its fill", envelopeWith(padded, std::nullopt, std::nullopt, unfilled), Kind::BadEnvelope,
            badEnvelope);
        QJsonObject spaced = QJsonDocument::fromJson(envelopeWith(payload)).object();
        spaced.insert(QStringLiteral("signature"),
                      QStringLiteral(" ") + spaced.value(QStringLiteral("signature")).toString());
        row("space in the signature", json(spaced), Kind::BadEnvelope, badEnvelope);
        // Two faults at once. The expected kind is BadEnvelope, so all Base64 must be decoded
        // before the key id is compared.
        QJsonObject wrongKeyBadSignature = spaced;
        wrongKeyBadSignature.insert(QStringLiteral("keyId"), wrongKey);
        row("wrong key and signature not Base64", json(wrongKeyBadSignature), Kind::BadEnvelope, badEnvelope);

        // The key id is not covered by the signature, which is still valid here; the id alone
        // decides.
        row("wrong key, valid signature", envelopeWith(payload, std::nullopt, wrongKey), Kind::WrongKey,
            "manifest signed by an unknown key");
        // Key ids are compared with case, so the same hex digits in capitals count as another key.
        row("key id in upper case", envelopeWith(payload, std::nullopt, fx.signer.keyID().toUpper()), Kind::WrongKey,
            "manifest signed by an unknown key");

        QByteArray changed = payload;
        // Turns version 2.0.1 into 3.0.1. The payload remains a readable manifest, so nothing but
        // the signature over the old bytes gives the change away.
        changed[changed.indexOf("2.0.1")] = '3';
        row("one payload byte changed", envelopeWith(changed, fx.signer.sign(payload)), Kind::BadSignature,
            "manifest signature is invalid");
        // A full Ed25519 signature has 64 bytes. A short one is reported like a wrong one and not
        // as a bad envelope.
        row("signature of 63 bytes", envelopeWith(payload, fx.signer.sign(payload).left(63)), Kind::BadSignature,
            "manifest signature is invalid");
        // The envelope names the trusted key id while another key made the signature, so the id
        // check passes and the signature check has to fail.
        row("signed by another key", envelopeWith(payload, BundleSigner::generate().sign(payload)), Kind::BadSignature,
            "manifest signature is invalid");

        // Signs after the change, so these rows get past envelope, key and signature and reach the
        // rules for the content.
        const auto signedManifest = [&](const std::function<void(QJsonObject &)> &change) {
            return envelopeWith(manifestJson(change));
        };
        row("bridge 2", signedManifest([](QJsonObject &o) { o.insert(QStringLiteral("bridge"), 2); }),
            Kind::Incompatible, "bundle not compatible: bridge 2, app speaks 3");
        // Bridge, app build, entry and path are all wrong, and only the bridge may be reported.
        row("bridge first of all", signedManifest([](QJsonObject &o) {
                o.insert(QStringLiteral("bridge"), 4);
                o.insert(QStringLiteral("minApp"), 1000);
                o.insert(QStringLiteral("entry"), QStringLiteral("nowhere.html"));
                o.insert(QStringLiteral("files"), QJsonArray{BundleSigner::fileEntry(QStringLiteral("../x"), "x")});
            }),
            Kind::Incompatible, "bundle not compatible: bridge 4, app speaks 3");
        // The fixture's trust stands for app build 100, so a minimum of 101 misses by one. The
        // missing entry is not mentioned, as it is checked later.
        row("app too old before the entry", signedManifest([](QJsonObject &o) {
                o.insert(QStringLiteral("minApp"), 101);
                o.insert(QStringLiteral("entry"), QStringLiteral("nowhere.html"));
            }),
            Kind::Incompatible, "bundle not compatible: needs app build 101, this is 100");
        // The replaced file list holds neither the entry nor a safe path, and the entry is
        // reported first.
        row("entry missing before an unsafe path", signedManifest([](QJsonObject &o) {
                o.insert(QStringLiteral("entry"), QStringLiteral("nowhere.html"));
                o.insert(QStringLiteral("files"), QJsonArray{BundleSigner::fileEntry(QStringLiteral("../x"), "x")});
            }),
            Kind::Incompatible, "bundle not compatible: entry missing");
        // The bad file is appended after the good ones, so the entry is still found and the path
        // check has to go on past the first files.
        row("unsafe path", signedManifest([](QJsonObject &o) {
                QJsonArray files = o.value(QStringLiteral("files")).toArray();
                files.append(BundleSigner::fileEntry(QStringLiteral("a/../../etc/passwd"), "x"));
                o.insert(QStringLiteral("files"), files);
            }),
            Kind::Incompatible, "bundle not compatible: unsafe path");
        row("control character in a path", signedManifest([](QJsonObject &o) {
                QJsonArray files = o.value(QStringLiteral("files")).toArray();
                files.append(BundleSigner::fileEntry(QStringLiteral("a\nb.js"), "x"));
                o.insert(QStringLiteral("files"), files);
            }),
            Kind::Incompatible, "bundle not compatible: unsafe path");
    }

    // Only BundleError is caught. A decode error, which is another type, would leave the function
    // and fail the test as an unexpected exception.
    void verifyFailures()
    {
        QFETCH(QByteArray, envelope);
        QFETCH(int, kind);
        QFETCH(QString, description);
        try {
            BundleStore::verify(envelope, fx.trust());
            QFAIL("verified");
        } catch (const BundleError &error) {
            // The enum is compared as a number to match the column written by the row helper.
            QCOMPARE(int(error.kind()), kind);
            QCOMPARE(error.description(), description);
            QCOMPARE(error.message(), description);
        }
    }

    // A signed payload that is not a manifest fails with the decoder's own error.
    void verifyPassesDecodeErrorsThrough_data()
    {
        // The test signs each payload as it stands, so decoding the manifest is the step that
        // fails.
        QTest::addColumn<QByteArray>("payload");
        QTest::addRow("channel missing") << manifestJson([](QJsonObject &o) { o.remove(QStringLiteral("channel")); });
        QTest::addRow("build as a string")
            << manifestJson([](QJsonObject &o) { o.insert(QStringLiteral("build"), QStringLiteral("12")); });
        QTest::addRow("build with a fraction")
            << manifestJson([](QJsonObject &o) { o.insert(QStringLiteral("build"), 12.5); });
        // The number is 2^63, one more than a qint64 can hold. It is put in as text because a
        // QJsonValue would keep it only as a double.
        QTest::addRow("build beyond 64 bits")
            << QByteArray(manifestJson([](QJsonObject &) {})).replace("\"build\":12", "\"build\":9223372036854775808");
        QTest::addRow("a file without its size") << manifestJson([](QJsonObject &o) {
            QJsonArray files = o.value(QStringLiteral("files")).toArray();
            QJsonObject first = files[0].toObject();
            first.remove(QStringLiteral("size"));
            files[0] = first;
            o.insert(QStringLiteral("files"), files);
        });
        QTest::addRow("files not an array")
            << manifestJson([](QJsonObject &o) { o.insert(QStringLiteral("files"), QJsonObject()); });
        QTest::addRow("not JSON") << QByteArray("not json");
        // JSON keys match with case, so minapp is an unknown key and the required minApp is
        // missing.
        QTest::addRow("key in another case")
            << QByteArray(manifestJson([](QJsonObject &) {})).replace("\"minApp\"", "\"minapp\"");
    }

    void verifyPassesDecodeErrorsThrough()
    {
        QFETCH(QByteArray, payload);
        try {
            BundleStore::verify(envelopeWith(payload), fx.trust());
            QFAIL("verified");
        } catch (const BundleError &error) {
            // This clause comes first, so a decode error wrapped in a BundleError, or derived from
            // it, would end here and fail the test.
            QFAIL(qPrintable(QStringLiteral("a BundleError: ") + error.message()));
        } catch (const BundleDecodeError &error) {
            QVERIFY(!error.message().isEmpty());
        }
    }

    // A public key has 32 bytes; chopping one makes it unusable. That surfaces as a BundleKeyError
    // and not as a failed signature, so a faulty trust is not mistaken for a faulty bundle.
    void verifyFailsWhenTheKeyCannotBeMade()
    {
        BundleTrust trust = fx.trust();
        trust.publicKey.chop(1);
        QVERIFY_THROWS_EXCEPTION(BundleKeyError, BundleStore::verify(fx.envelope(good), trust));
        // The key id is compared first, so a foreign key id still wins.
        trust.keyID = QStringLiteral("0000000000000000");
        try {
            BundleStore::verify(fx.envelope(good), trust);
            QFAIL("verified");
        } catch (const BundleError &error) {
            QCOMPARE(error.kind(), Kind::WrongKey);
        }
    }

    // An empty failure means that the bundle must pass.
    void minAppAgainstTheAppBuild_data()
    {
        QTest::addColumn<QString>("appBuildText");
        QTest::addColumn<qint64>("minApp");
        QTest::addColumn<QString>("failure");
        QTest::addRow("equal passes") << QStringLiteral("7") << qint64(7) << QString();
        // "1.2" is not a whole number, so parseAppBuild() falls back to 1, which is below the
        // required 2.
        QTest::addRow("1.2 is build 1") << QStringLiteral("1.2") << qint64(2)
                                        << QStringLiteral("bundle not compatible: needs app build 2, this is 1");
        // 9007199254740993 is 2^53 + 1, which a double rounds to 2^53. Compared as doubles both
        // sides would be equal and the bundle would pass, so the comparison has to stay in 64-bit
        // integers.
        QTest::addRow("above 2^53")
            << QStringLiteral("9007199254740992") << qint64(9007199254740993)
            << QStringLiteral("bundle not compatible: needs app build 9007199254740993, this is 9007199254740992");
        QTest::addRow("above 2^53, equal") << QStringLiteral("9007199254740993") << qint64(9007199254740993) << QString();
    }

    void minAppAgainstTheAppBuild()
    {
        QFETCH(QString, appBuildText);
        QFETCH(qint64, minApp);
        QFETCH(QString, failure);
        BundleManifest manifest = good;
        manifest.minApp = minApp;
        const BundleTrust trust = fx.trust(BundleStore::parseAppBuild(appBuildText));
        try {
            // In a passing row the number must also survive the way through JSON. A row that
            // should have failed but verifies is caught by the next line.
            QCOMPARE(BundleStore::verify(fx.envelope(manifest), trust).minApp, minApp);
            QVERIFY(failure.isEmpty());
        } catch (const BundleError &error) {
            QCOMPARE(error.description(), failure);
        }
    }

    // Checks both directions: the written text must hold all the digits, and reading it back must
    // give the same integer, up to the largest qint64.
    void bigBuildsStayExact()
    {
        BundleManifest manifest = good;
        manifest.build = 9007199254740993; // 2^53 + 1: a double would make it 2^53
        const QByteArray payload = manifest.toJsonBytes();
        QVERIFY(payload.contains("\"build\":9007199254740993"));
        QCOMPARE(BundleStore::verify(fx.envelope(manifest), fx.trust()).build, qint64(9007199254740993));
        manifest.build = std::numeric_limits<qint64>::max();
        QCOMPARE(BundleStore::verify(fx.envelope(manifest), fx.trust()).build, std::numeric_limits<qint64>::max());
    }

    void manifestRoundTrip()
    {
        QCOMPARE(BundleManifest::fromJson(good.toJsonBytes()), good);
        BundleManifest other = good;
        std::swap(other.files[0], other.files[1]);
        QVERIFY(other != good); // files compare in order
        const BundleEnvelope envelope = BundleEnvelope::fromJson(fx.envelope(good));
        // This JSON is written indented, so the text may differ from the fixture's while the
        // decoded envelopes are still equal.
        QCOMPARE(BundleEnvelope::fromJson(QJsonDocument(envelope.toJson()).toJson()), envelope);
    }

    // RFC 8032, section 7.1, tests 1, 2, 3 and SHA(abc).
    void ed25519Rfc8032_data()
    {
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        // The first message is empty, which must verify like the others; those have 1, 2 and 64
        // bytes.
        QTest::addRow("test 1")
            << QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a") << QByteArray()
            << QByteArray::fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                                   "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        QTest::addRow("test 2") << QByteArray::fromHex(
                                       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")
                                << QByteArray::fromHex("72")
                                << QByteArray::fromHex(
                                       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
        QTest::addRow("test 3") << QByteArray::fromHex(
                                       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025")
                                << QByteArray::fromHex("af82")
                                << QByteArray::fromHex(
                                       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
                                       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a");
        QTest::addRow("SHA(abc)")
            << QByteArray::fromHex("ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf")
            << QByteArray::fromHex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                   "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f")
            << QByteArray::fromHex("dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
                                   "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704");
    }

    // After the valid vector each line breaks one thing: a single bit of the signature, the
    // message, or the length of the signature by one byte either way. A wrong length has to give
    // false, not an exception.
    void ed25519Rfc8032()
    {
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        const Ed25519Key key(publicKey);
        QVERIFY(key.isValidSignature(signature, message));

        QByteArray flipped = signature;
        flipped[10] = char(flipped[10] ^ 0x01);
        QVERIFY(!key.isValidSignature(flipped, message));
        QVERIFY(!key.isValidSignature(signature, message + "x"));
        QVERIFY(!key.isValidSignature(signature.left(63), message));
        QVERIFY(!key.isValidSignature(signature + "x", message));
    }

    // The constructor throws, so a key object that exists has a key of the right length, and
    // isValidSignature() need not report a bad key.
    void ed25519RefusesKeysOfTheWrongLength()
    {
        QVERIFY_THROWS_EXCEPTION(BundleKeyError, Ed25519Key{QByteArray(31, 'a')});
        QVERIFY_THROWS_EXCEPTION(BundleKeyError, Ed25519Key{QByteArray(33, 'a')});
        // The braces matter here: with round brackets this statement could be read as a
        // declaration and nothing would be constructed.
        QVERIFY_THROWS_EXCEPTION(BundleKeyError, Ed25519Key{QByteArray()});
    }

    // A path is refused when it is empty, absolute, has a component that is exactly "..", holds a
    // control character, or names the root itself.
    void isSafePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::addRow("empty") << QString() << false;
        QTest::addRow("absolute") << QStringLiteral("/index.html") << false;
        QTest::addRow("up first") << QStringLiteral("../a") << false;
        QTest::addRow("up inside") << QStringLiteral("a/../b") << false;
        QTest::addRow("up last") << QStringLiteral("a/..") << false;
        QTest::addRow("plain") << QStringLiteral("index.html") << true;
        QTest::addRow("dot first") << QStringLiteral("./a") << true;
        QTest::addRow("double slash") << QStringLiteral("a//b") << true;
        // Components are compared as a whole, so a name may begin with two dots or consist of
        // three.
        QTest::addRow("two dots leading a name") << QStringLiteral("..a") << true;
        QTest::addRow("three dots") << QStringLiteral("a/...") << true;
        // The backslash is an ordinary character here and not a separator, so this is one odd file
        // name without a ".." component.
        QTest::addRow("backslash") << QStringLiteral("a\\..\\b") << true;
        // Percent escapes are not decoded. Whoever turns a URL into a path has to decode it before
        // asking, or the check sees a harmless name.
        QTest::addRow("percent") << QStringLiteral("%2e%2e/a") << true;
        // A dot at the end still names the folder a. The rows further down differ in that nothing
        // but the root remains once the dots are dropped.
        QTest::addRow("dot last") << QStringLiteral("a/.") << true;
        QTest::addRow("line feed") << QStringLiteral("a\nb") << false;
        QTest::addRow("carriage return") << QStringLiteral("a\rb") << false;
        QTest::addRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
        QTest::addRow("delete") << QString(QStringLiteral("a") + QChar(0x7f)) << false;
        // Control characters above ASCII count as well, while letters above ASCII, as in the last
        // row, are allowed.
        QTest::addRow("C1 next line") << QString(QStringLiteral("a") + QChar(0x85)) << false;
        QTest::addRow("the root itself") << QStringLiteral(".") << false;
        QTest::addRow("the root with a slash") << QStringLiteral("./") << false;
        QTest::addRow("only dots") << QStringLiteral("./.") << false;
        QTest::addRow("unicode name") << QStringLiteral("bilder/größe.png") << true;
    }

    void isSafePath()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(BundleStore::isSafePath(path), safe);
    }

    // Goes further than isSafePath(): the path is also followed through symbolic links, which no
    // look at the text could judge.
    void resolveStaysInside()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/inner")));
        QVERIFY(QDir().mkpath(outside));
        // One link leads out of the root and one to a folder within it, so links as such are not
        // refused, only where they end.
        QVERIFY(QFile::link(outside, root + QStringLiteral("/out")));
        QVERIFY(QFile::link(root + QStringLiteral("/inner"), root + QStringLiteral("/in")));

        // Nothing named a exists below the root, so a path can be resolved before its file is
        // written.
        QCOMPARE(BundleStore::resolve(root, QStringLiteral("a/b.js")), root + QStringLiteral("/a/b.js"));
        // The dot and the double slash are cleaned away, giving the same result as the plain
        // spelling above.
        QCOMPARE(BundleStore::resolve(root, QStringLiteral("./a//b.js")), root + QStringLiteral("/a/b.js"));
        // The result keeps the name of the link and is not rewritten to the folder inner behind
        // it.
        QCOMPARE(BundleStore::resolve(root, QStringLiteral("in/x.js")), root + QStringLiteral("/in/x.js"));
        QCOMPARE(BundleStore::resolve(root, QStringLiteral("../outside/x")), std::nullopt);
        // The text of this path is harmless; it is refused because the link out ends beside the
        // root. The next line asks for the link itself.
        QCOMPARE(BundleStore::resolve(root, QStringLiteral("out/x.js")), std::nullopt);
        QCOMPARE(BundleStore::resolve(root, QStringLiteral("out")), std::nullopt);
        QCOMPARE(BundleStore::resolve(root, QStringLiteral(".")), std::nullopt);
    }

    void sha256Hex_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("hex");
        QTest::addRow("empty") << QByteArray()
                               << QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::addRow("abc") << QByteArray("abc")
                             << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }

    void sha256Hex()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, hex);
        QCOMPARE(BundleStore::sha256Hex(bytes), hex);
    }

    // 64 bytes is one full SHA-256 block and 1000 bytes span several. Checking the size as well as
    // the digits would expose a dropped leading zero or capital letters, which would break
    // comparison with the hashes in a manifest.
    void sha256HexIsAlways64LowercaseDigits()
    {
        for (int length : {1, 31, 64, 1000}) {
            QByteArray bytes(length, '\0');
            for (int i = 0; i < length; ++i)
                bytes[i] = char(i * 37 + length);
            const QString hex = BundleStore::sha256Hex(bytes);
            QCOMPARE(hex.size(), 64);
            for (const QChar c : hex)
                QVERIFY((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                        (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
        }
    }

    // Accepted is an optional sign followed by ASCII digits that fit a qint64. Everything else
    // gives 1, and no part of a text is used: "5 " gives 1 and not 5.
    void parseAppBuild_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<qint64>("build");
        QTest::addRow("missing") << std::optional<QString>() << qint64(1);
        QTest::addRow("empty") << std::optional<QString>(QString()) << qint64(1);
        QTest::addRow("digits") << std::optional<QString>(QStringLiteral("42")) << qint64(42);
        QTest::addRow("leading zeros") << std::optional<QString>(QStringLiteral("007")) << qint64(7);
        QTest::addRow("plus") << std::optional<QString>(QStringLiteral("+7")) << qint64(7);
        QTest::addRow("minus") << std::optional<QString>(QStringLiteral("-3")) << qint64(-3);
        QTest::addRow("dotted") << std::optional<QString>(QStringLiteral("1.2")) << qint64(1);
        QTest::addRow("leading space") << std::optional<QString>(QStringLiteral(" 5")) << qint64(1);
        QTest::addRow("trailing space") << std::optional<QString>(QStringLiteral("5 ")) << qint64(1);
        QTest::addRow("hex") << std::optional<QString>(QStringLiteral("0x10")) << qint64(1);
        QTest::addRow("sign only") << std::optional<QString>(QStringLiteral("+")) << qint64(1);
        QTest::addRow("two signs") << std::optional<QString>(QStringLiteral("+-1")) << qint64(1);
        // A digit three from the Arabic script. A parser that went by the Unicode digit class
        // would return 3.
        QTest::addRow("other digits") << std::optional<QString>(QStringLiteral("\u0663")) << qint64(1);
        QTest::addRow("largest") << std::optional<QString>(QStringLiteral("9223372036854775807"))
                                 << std::numeric_limits<qint64>::max();
        // One past the limit falls back to 1 and is not cut down to the largest value.
        QTest::addRow("one too large") << std::optional<QString>(QStringLiteral("9223372036854775808")) << qint64(1);
        // The smallest value has no positive counterpart, so reading the digits first and negating
        // afterwards would overflow.
        QTest::addRow("smallest") << std::optional<QString>(QStringLiteral("-9223372036854775808"))
                                  << std::numeric_limits<qint64>::min();
        QTest::addRow("above 2^53") << std::optional<QString>(QStringLiteral("9007199254740993"))
                                    << qint64(9007199254740993);
    }

    void parseAppBuild()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(qint64, build);
        QCOMPARE(BundleStore::parseAppBuild(text), build);
    }

    // Checks the form of the built-in key without fixing its value. 32 bytes make 11 Base64
    // groups, the last one filled up, hence 44 characters.
    void builtInKeyIsWellFormed()
    {
        QCOMPARE(BundleKey::publicKey().size(), 32);
        QCOMPARE(BundleKey::publicKeyBase64().size(), 44);
        QCOMPARE(BundleKey::keyID().size(), 16);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(BundleKey::keyID()).hasMatch());
        QCOMPARE(BundleTrust::builtIn().appBuild, BundleStore::appBuild());
        // A bundle of this run's key is not trusted by the app's own key.
        try {
            // Called without a trust, verify() must fall back to the app's own key. The envelope
            // is intact, so WrongKey shows that the fixture's key is not accepted there.
            BundleStore::verify(fx.envelope(good));
            QFAIL("verified");
        } catch (const BundleError &error) {
            QCOMPARE(error.kind(), Kind::WrongKey);
        }
    }
};

// The tests need no window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestVerify)
#include "tst_verify.moc"
