/*
 * Holds one settings record behind a mutex and mirrors its decimal separator in an atomic, so that
 * the separator alone can be read without taking the lock or copying the strings.
 */
#include "platform/rtl/FormatSettings.h"

#include <atomic>
#include <mutex>

namespace rtl {
namespace {

std::mutex& SettingsMutex() {
    static std::mutex mutex;
    return mutex;
}

TFormatSettings& Settings() {
    static TFormatSettings settings;
    return settings;
}

std::atomic<char> gDecimalSeparator{'.'};

}  // namespace

TFormatSettings GetFormatSettings() {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    return Settings();
}

void SetFormatSettings(const TFormatSettings& settings) {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    Settings() = settings;
    gDecimalSeparator.store(settings.DecimalSeparator);
}

char GetDecimalSeparator() { return gDecimalSeparator.load(); }

}  // namespace rtl
