#pragma once
// The values of the server's configuration as plain data: what the
// configuration file holds, without the lock, the file or the counters that live
// only in memory. TConfiguration (ServerConfiguration.h) owns one and guards it;
// the file codec (ConfigurationFile.h) turns one into bytes and back.
//
// The named lists (users, databases, procedures, events, and the authorised
// users of a database or procedure) are kept sorted by name without regard to
// case, one entry per name (TNamedList); address patterns keep the order given.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarry::server {

// Database rights: bits 0 to 10 of a rights word, in this order.
enum TDatabaseRight : uint32_t {
    drRead = 1u << 0, drInsert = 1u << 1, drUpdate = 1u << 2, drDelete = 1u << 3, drCreate = 1u << 4,
    drAlter = 1u << 5, drDrop = 1u << 6, drRename = 1u << 7, drMaintain = 1u << 8, drBackup = 1u << 9,
    drRestore = 1u << 10,
};
inline constexpr uint32_t AllDatabaseRights = 2047;
// Procedure rights: bit 0.
enum TProcedureRight : uint32_t { prExecute = 1u << 0 };

enum class TEventRunType : uint8_t { rtOnce = 0, rtHourly = 1, rtDaily = 2, rtWeekly = 3, rtMonthly = 4, rtMinute = 5 };
inline constexpr uint8_t MaxEventRunType = 5;

// Names compare without regard to case under one fixed collation, never the
// user's: the order decides which authorisation entry a user gets.
int CompareConfigNames(std::string_view a, std::string_view b);

// A list of entries with a Name, sorted by CompareConfigNames, no two alike.
template <typename T>
class TNamedList {
public:
    // The entry of that name, or nullptr.
    T* Find(std::string_view name) {
        const size_t i = LowerBound(name);
        return i < FItems.size() && CompareConfigNames(FItems[i].Name, name) == 0 ? &FItems[i] : nullptr;
    }
    const T* Find(std::string_view name) const { return const_cast<TNamedList*>(this)->Find(name); }
    // Adds item at its place; false (nothing added) when its name is there already.
    bool Add(T item) {
        const size_t i = LowerBound(item.Name);
        if (i < FItems.size() && CompareConfigNames(FItems[i].Name, item.Name) == 0) return false;
        FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(i), std::move(item));
        return true;
    }
    bool Remove(std::string_view name) {
        const size_t i = LowerBound(name);
        if (i >= FItems.size() || CompareConfigNames(FItems[i].Name, name) != 0) return false;
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    void Clear() { FItems.clear(); }
    size_t Count() const { return FItems.size(); }
    bool Empty() const { return FItems.empty(); }
    auto begin() { return FItems.begin(); }
    auto end() { return FItems.end(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    bool operator==(const TNamedList& other) const { return FItems == other.FItems; }

private:
    size_t LowerBound(std::string_view name) const {
        size_t low = 0, high = FItems.size();
        while (low < high) {
            const size_t mid = (low + high) / 2;
            if (CompareConfigNames(FItems[mid].Name, name) < 0) low = mid + 1;
            else high = mid;
        }
        return low;
    }
    std::vector<T> FItems;
};

// An authorised user name or name pattern ("*" for any run of characters) with
// its rights word.
struct TConfigAuthorization {
    std::string Name;
    uint32_t Rights = 0;
    bool operator==(const TConfigAuthorization&) const = default;
};

struct TConfigUser {
    std::string Name;
    std::string FullName;
    // The stored form of the password (rtl::HashPassword); an older file may
    // hold a plain text, upgraded at the user's first login.
    std::string Password;
    std::string Description;
    bool Administrator = false;
    uint16_t MaxConnections = 100;
    bool operator==(const TConfigUser&) const = default;
};

struct TConfigDatabase {
    std::string Name;
    std::string Description;
    std::string Path;  // the folder as entered
    TNamedList<TConfigAuthorization> AuthorizedUsers;
    bool operator==(const TConfigDatabase&) const = default;
};

struct TConfigProcedure {
    std::string Name;
    std::string Description;
    TNamedList<TConfigAuthorization> AuthorizedUsers;
    bool operator==(const TConfigProcedure&) const = default;
};

struct TConfigEvent {
    std::string Name;
    std::string Description;
    TEventRunType RunType = TEventRunType::rtOnce;
    // Date-times as days since 1899-12-30: the dates bound the days, the times
    // the time of day.
    double StartDate = 0, EndDate = 0, StartTime = 0, EndTime = 0;
    uint16_t Interval = 0;               // hours, days, weeks or minutes by run type
    std::array<bool, 7> Days{};          // Sunday first
    uint8_t DayOfMonth = 1;              // 1-31, or 32-35 the first to fourth and 36 the last DayOfWeek
    uint8_t DayOfWeek = 1;               // 1 Sunday to 7 Saturday
    std::array<bool, 12> Months{};       // January first
    double LastRun = 0;                  // 0 = never
    bool operator==(const TConfigEvent&) const = default;
};

struct TConfigurationData {
    std::vector<std::string> AuthorizedAddresses;
    std::vector<std::string> BlockedAddresses;
    bool DenyLogins = false;
    uint16_t MaxConnections = 5;
    uint16_t Timeout = 300;
    uint16_t DeadSessionInterval = 30;
    uint16_t DeadSessionExpires = 43200;
    uint16_t MaxDeadSessions = 64;
    std::string TemporaryDirectory;
    TNamedList<TConfigUser> Users;
    TNamedList<TConfigDatabase> Databases;
    TNamedList<TConfigProcedure> Procedures;
    TNamedList<TConfigEvent> Events;
    bool operator==(const TConfigurationData&) const = default;
};

// The rights of the first entry, in sorted order, whose name read as a pattern
// ("*" = any run, case ignored) matches userName; 0 when none does.
uint32_t AuthorizedRights(const TNamedList<TConfigAuthorization>& entries, std::string_view userName);

// "*" stands for any run of characters, the rest compares ignoring case.
bool MatchConfigPattern(std::string_view text, std::string_view pattern);

}  // namespace quarry::server
