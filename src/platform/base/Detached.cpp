#include "platform/base/Detached.h"

#include "platform/base/KestroError.h"

#include <exception>

namespace {

QCoro::Task<> watch(QCoro::Task<> task, const QLoggingCategory &category)
{
    try {
        co_await std::move(task);
    } catch (const KestroError &error) {
        qCWarning(category, "a background task failed: %s", qUtf8Printable(error.message()));
    } catch (const std::exception &error) {
        qCWarning(category, "a background task failed: %s", error.what());
    } catch (...) {
        qCWarning(category, "a background task failed");
    }
}

} // namespace

void detached(QCoro::Task<> task, const QLoggingCategory &category)
{
    // QCoro tasks start at once and finish on their own when their handle is dropped.
    watch(std::move(task), category);
}
