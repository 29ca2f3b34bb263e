#pragma once

#include "platform/base/KestroError.h"

// How an update attempt ended when it installed nothing. Like the errors of an
// update framework it carries a domain and a code, so a delegate can tell the
// quiet outcome (no newer build) from a real failure.
class UpdateError : public KestroError
{
public:
    static constexpr auto domainName = "ai.brightloom.kestro.updater";
    enum Code {
        Failed = 1000,   // the feed, the download or the staging failed: message() says how
        NoUpdate = 1001, // the feed offers no build above the running one
    };

    UpdateError(int code, QString message) : KestroError(std::move(message)), m_code(code) {}

    QString domain() const { return QLatin1String(domainName); }
    int code() const { return m_code; }

private:
    int m_code;
};
