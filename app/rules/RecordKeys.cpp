/*
 * Hands out record keys by reserving runs of consecutive ticks and spelling each tick as eight
 * characters. NextTicks takes the clock's tick, lifts it above this object's last one and, when a
 * folder is set, above the one stored in the key file. The mutex orders threads sharing an object,
 * the file lock orders processes. The free functions and TKeyRun draw on one shared TRecordKeys,
 * which SetRecordKeyFolder replaces.
 */
#include "app/rules/RecordKeys.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/rules/Places.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"
#include "platform/rtl/Exceptions.h"

namespace penwick {

namespace {

constexpr int64_t kTicksPerDay = 864000;
constexpr char kSignature[8] = {'P', 'W', 'K', 'E', 'Y', 'S', 'E', 'Q'};
// Sixty characters, one per minute or second, in ascending byte order, as kBase62 is too.
// Reordering either would break the time order of keys.
constexpr char kMinuteChars[] = "23456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kBase62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int64_t kBase62Span = 62LL * 62 * 62 * 62 * 62 * 62;
constexpr auto kLockTimeLimit = std::chrono::seconds(10);

int64_t FirstTickOfYear(int year) {
    int32_t day = 0;
    rtl::TryEncodeDayNumber(year, 1, 1, day);
    return int64_t(day) * kTicksPerDay;
}

}  // namespace

int64_t KeyTick(rtl::TDateTime localTime) {
    const rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(localTime);
    return int64_t(stamp.Date) * kTicksPerDay + stamp.Time / 100;
}

// 2024-03-15 14:07:09.3 becomes "zlQjq9Bt": l for the twelfth year from 2013, Q for March, j for
// day 15, q for hour 14, 9 and B for positions 7 and 9 of kMinuteChars, t for three tenths.
std::string EncodeRecordKey(int64_t tick) {
    if (tick < kTicksPerDay) throw rtl::Exception("No record key can be made for this date.");
    const int32_t dayNumber = int32_t(tick / kTicksPerDay);
    int64_t rest = tick % kTicksPerDay;
    int year = 0, month = 0, day = 0;
    rtl::DecodeDayNumber(dayNumber, year, month, day);
    std::string key = "z";
    if (year >= 2031) {
        int64_t count = tick - FirstTickOfYear(2031);
        if (count >= kBase62Span) throw rtl::Exception("No record key can be made for this date.");
        key += 's';
        char digits[6];
        // Filled from the last digit backwards, so the most significant comes first and the text
        // sorts like the number; a count of 63 gives "000011".
        for (int i = 5; i >= 0; --i) {
            digits[i] = kBase62[count % 62];
            count /= 62;
        }
        key.append(digits, 6);
        return key;
    }
    const int hour = int(rest / 36000), minute = int(rest / 600 % 60), second = int(rest / 10 % 60),
              tenth = int(rest % 10);
    key += year < 2013 ? 'Z' : char('a' + (year - 2013));
    key += char('O' + month - 1);
    key += day <= 5 ? char('V' + day - 1) : char('a' + day - 6);
    key += char('c' + hour);
    key += kMinuteChars[minute];
    key += kMinuteChars[second];
    key += char('q' + tenth);
    return key;
}

std::array<uint8_t, KeySequenceRecordSize> EncodeKeySequence(int64_t lastTick) {
    std::array<uint8_t, KeySequenceRecordSize> bytes{};
    std::memcpy(bytes.data(), kSignature, 8);
    const uint64_t v = uint64_t(lastTick);
    for (int i = 0; i < 8; ++i) bytes[size_t(8 + i)] = uint8_t(v >> (8 * i));
    return bytes;
}

bool DecodeKeySequence(const uint8_t* data, size_t size, int64_t& lastTick) {
    if (data == nullptr || size != KeySequenceRecordSize || std::memcmp(data, kSignature, 8) != 0) return false;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(data[8 + i]) << (8 * i);
    if (int64_t(v) < 0) return false;
    lastTick = int64_t(v);
    return true;
}

// An empty folder must stay empty, since WithDelimiter would make it "/" and the key file would be
// sought in the root.
TRecordKeys::TRecordKeys(std::string folder, TClock clock)
    : folder_(folder.empty() ? std::string() : WithDelimiter(folder)), clock_(std::move(clock)) {}

TRecordKeys::~TRecordKeys() = default;

std::string TRecordKeys::NewID() { return EncodeRecordKey(NextTicks(1)); }

std::vector<std::string> TRecordKeys::NewIDs(size_t count) {
    std::vector<std::string> keys;
    if (count == 0) return keys;
    keys.reserve(count);
    const int64_t first = NextTicks(int64_t(count));
    for (size_t i = 0; i < count; ++i) keys.push_back(EncodeRecordKey(first + int64_t(i)));
    return keys;
}

int64_t TRecordKeys::NextTicks(int64_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    int64_t tick = KeyTick(clock_());
    // With last_ at 1000, the clock at 990, a stored tick of 1005 and a count of 3, the run starts
    // at 1001, is lifted to 1006 by the file and leaves 1008 both there and in last_. As last_
    // changes after the file step, an exception there leaves it alone.
    if (last_ >= 0 && tick <= last_) tick = last_ + 1;
    if (!folder_.empty()) tick = NextTicksFromFile(tick, count);
    last_ = tick + count - 1;
    return tick;
}

int64_t TRecordKeys::NextTicksFromFile(int64_t earliest, int64_t count) {
    const std::string path = folder_ + KeyFileName;
    auto fail = [&](const char* what) -> int64_t {
        throw rtl::Exception(std::string("The record key file ") + path + " " + what + ".");
    };
    if (!file_) {
        os::TOpenMode mode;
        mode.Access = os::TAccess::ReadWrite;
        mode.Disposition = os::TDisposition::CreateOrOpen;
        mode.NoFollow = true;
        file_ = os::FileSystem().OpenFile(path, mode);
        if (!file_) return fail("cannot be opened");
    }
    const auto deadline = std::chrono::steady_clock::now() + kLockTimeLimit;
    for (int attempt = 0; !file_->Lock(os::TLockKind::Exclusive, 0, int64_t(KeySequenceRecordSize)); ++attempt) {
        if (os::GetOSError() != os::OS_ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() > deadline) {
            return fail("cannot be locked");
        }
        if (attempt < 64) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // One byte longer than a record, so that an overlong file shows: it reads as 17 bytes, fails
    // to decode and is cut back to 16 below.
    uint8_t record[KeySequenceRecordSize + 1];
    const int64_t got = file_->ReadAt(0, record, sizeof(record));
    int64_t stored = -1;
    // A damaged or empty record gives no floor: the clock and this process's
    // own last key decide.
    if (got > 0 && DecodeKeySequence(record, size_t(got), stored) && stored >= earliest) earliest = stored + 1;
    // The last tick of the whole run is stored while the lock is still held; otherwise another
    // process could be given ticks of the same run.
    const auto bytes = EncodeKeySequence(earliest + count - 1);
    const bool written = file_->WriteAt(0, bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size()) &&
                         (got <= int64_t(KeySequenceRecordSize) || file_->Truncate(int64_t(KeySequenceRecordSize)));
    // Unlocked before a failed write is reported, because file_ stays open for later calls.
    file_->Lock(os::TLockKind::Unlock, 0, int64_t(KeySequenceRecordSize));
    if (!written) return fail("cannot be written");
    return earliest;
}

namespace {

std::mutex gKeysMutex;
std::shared_ptr<TRecordKeys> gKeys;

// Returns a shared owner, so a caller can finish with the old sequence while SetRecordKeyFolder
// puts in another, and gKeysMutex is not held during a wait for the file lock.
std::shared_ptr<TRecordKeys> ProgramKeys() {
    std::lock_guard<std::mutex> guard(gKeysMutex);
    if (!gKeys) gKeys = std::make_shared<TRecordKeys>();
    return gKeys;
}

}  // namespace

void SetRecordKeyFolder(const std::string& folder) {
    auto keys = std::make_shared<TRecordKeys>(folder);
    std::lock_guard<std::mutex> guard(gKeysMutex);
    gKeys = std::move(keys);
}

std::string NewID() { return ProgramKeys()->NewID(); }

std::vector<std::string> NewIDs(size_t count) { return ProgramKeys()->NewIDs(count); }

std::string TKeyRun::Next() {
    if (used_ == block_.size()) {
        // A total of 600 is fetched as 256, 256 and 88; after that left_ is 0 and the lower bound
        // of 1 gives single keys.
        block_ = NewIDs(std::max<size_t>(1, std::min(left_, BlockSize)));
        used_ = 0;
    }
    if (left_ > 0) --left_;
    return std::move(block_[used_++]);
}

}  // namespace penwick
