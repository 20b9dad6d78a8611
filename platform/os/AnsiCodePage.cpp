#include "platform/os/AnsiCodePage.h"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/os/AnsiCodePageTable.h"
#include "platform/os/FileNames.h"

namespace os {

namespace {

// Every table built is kept (and stays reachable) for the life of the process;
// a code page installed again takes its table from here instead of building
// another, so switching back and forth costs no memory.
std::vector<const TAnsiCodePageTable*>& BuiltTables() {
    static auto* const built = new std::vector<const TAnsiCodePageTable*>;
    return *built;
}

std::mutex& BuiltMutex() {
    static std::mutex mutex;
    return mutex;
}

const TAnsiCodePageTable* BuildTable(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(BuiltMutex());
        for (const auto* table : BuiltTables())
            if (table->Name == name) return table;
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || converter == nullptr) return nullptr;
    if (ucnv_getMaxCharSize(converter) != 1) {
        ucnv_close(converter);
        return nullptr;
    }
    auto* table = new TAnsiCodePageTable;
    table->Name = name;
    for (int c = 0; c < 256; ++c) {
        char byte = char(c);
        UChar unit[4];
        status = U_ZERO_ERROR;
        ucnv_reset(converter);
        ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        int32_t length = ucnv_toUChars(converter, unit, 4, &byte, 1, &status);
        table->ToUnicode[c] = (U_SUCCESS(status) && length == 1) ? unit[0] : char16_t(c);
    }
    ucnv_close(converter);
    for (int c = 255; c >= 0; --c) table->FromUnicode[table->ToUnicode[c]] = uint8_t(c);
    table->AsciiCompatible = true;
    for (int c = 0; c < 128; ++c)
        if (table->ToUnicode[c] != char16_t(c)) table->AsciiCompatible = false;
    std::lock_guard<std::mutex> lock(BuiltMutex());
    for (const auto* other : BuiltTables()) {
        if (other->Name == name) {  // another thread built the same one first
            delete table;
            return other;
        }
    }
    // Each table its own generation, so a cache keyed by it tells any two apart.
    table->Generation = uint32_t(BuiltTables().size());
    BuiltTables().push_back(table);
    return table;
}

// File names follow the code page too; windows-1252 is the file layer's own.
std::string NameToNative(const std::string& ansi) { return AnsiToUtf8(ansi); }

bool NameFromNative(const std::string& native, std::string& ansi) {
    ansi = Utf8ToAnsi(native);
    return AnsiToUtf8(ansi) == native;
}

std::mutex& SwitchMutex() {
    static std::mutex mutex;
    return mutex;
}

// Constant-initialised, so that reading it needs no guard of a static.
std::atomic<const TAnsiCodePageTable*> gCurrent{nullptr};

const TAnsiCodePageTable* DefaultTable() {
    static const TAnsiCodePageTable* const table = BuildTable("windows-1252");
    return table;
}

std::atomic<const TAnsiCodePageTable*>& CurrentTable() {
    if (gCurrent.load(std::memory_order_acquire) == nullptr) {
        const TAnsiCodePageTable* expected = nullptr;
        gCurrent.compare_exchange_strong(expected, DefaultTable());
    }
    return gCurrent;
}

}  // namespace

const TAnsiCodePageTable& CurrentAnsiCodePageTable() {
    const TAnsiCodePageTable* table = gCurrent.load(std::memory_order_acquire);
    return table != nullptr ? *table : *CurrentTable().load(std::memory_order_acquire);
}

std::string AnsiCodePage() { return CurrentAnsiCodePageTable().Name; }

bool SetAnsiCodePage(const std::string& name) {
    std::lock_guard<std::mutex> lock(SwitchMutex());
    // Tables are never freed: callers on other threads may still hold the old one.
    const TAnsiCodePageTable* table = BuildTable(name);
    if (table == nullptr) return false;
    CurrentTable().store(table, std::memory_order_release);
    TFileNameCodec codec;
    if (name != "windows-1252") {
        codec.ToNative = NameToNative;
        codec.FromNative = NameFromNative;
    }
    SetFileNameCodec(codec);
    return true;
}

char16_t AnsiCharToUnicode(uint8_t c) { return CurrentAnsiCodePageTable().ToUnicode[c]; }

int UnicodeToAnsiChar(char32_t codePoint) {
    const auto& table = CurrentAnsiCodePageTable();
    if (codePoint > 0xFFFF) return -1;
    auto it = table.FromUnicode.find(char16_t(codePoint));
    return it == table.FromUnicode.end() ? -1 : it->second;
}

namespace {

bool AllAscii(std::string_view text) {
    for (char c : text)
        if (uint8_t(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string AnsiToUtf8(std::string_view text) {
    const auto& table = CurrentAnsiCodePageTable();
    // Bytes 0-127 of such a page are ASCII, the same in UTF-8.
    if (table.AsciiCompatible && AllAscii(text)) return std::string(text);
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (table.AsciiCompatible && uint8_t(c) < 0x80) {
            result += c;
            continue;
        }
        char16_t unit = table.ToUnicode[uint8_t(c)];
        uint8_t buffer[4];
        int32_t length = 0;
        UBool error = false;
        U8_APPEND(buffer, length, 4, unit, error);
        if (error) {
            result += '?';
        } else {
            result.append(reinterpret_cast<const char*>(buffer), size_t(length));
        }
    }
    return result;
}

std::string Utf8ToAnsi(std::string_view text) {
    const auto& table = CurrentAnsiCodePageTable();
    // ASCII code points of such a page are their own bytes (the lowest byte
    // of a code point wins in the table, and byte c stands for c below 128).
    if (table.AsciiCompatible && AllAscii(text)) return std::string(text);
    std::string result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = int32_t(text.size());
    int32_t i = 0;
    while (i < length) {
        if (table.AsciiCompatible && bytes[i] < 0x80) {
            result += char(bytes[i++]);
            continue;
        }
        UChar32 codePoint;
        U8_NEXT(bytes, i, length, codePoint);
        auto it = codePoint >= 0 && codePoint <= 0xFFFF ? table.FromUnicode.find(char16_t(codePoint))
                                                         : table.FromUnicode.end();
        result += it == table.FromUnicode.end() ? '?' : char(it->second);
    }
    return result;
}

}  // namespace os
