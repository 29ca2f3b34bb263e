/*
 * Holds one process-wide source function; provide replaces it, and current calls it afresh each
 * time.
 */
#include "setup/SetupServices.h"

namespace {
std::function<SetupServices()> &source()
{
    static std::function<SetupServices()> handedOver;
    return handedOver;
}
} // namespace

SetupServices SetupServices::current()
{
    return source() ? source()() : SetupServices{};
}

void SetupServices::provide(std::function<SetupServices()> source)
{
    ::source() = std::move(source);
}
