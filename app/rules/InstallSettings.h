#pragma once
// The installation's settings, shared by both programs: the table password of
// the application's tables, the default engine password and the server's
// initial administrator password (section Installation, keys TablePassword,
// EnginePassword, AdminPassword). They are read from install.ini beside the
// program when an installer wrote one, else from the user's install.ini
// (Places.h), which the first start makes with random values and mode 0600.
// A value missing from the user's file is added at random the same way; one
// missing from an installer's file is an error. The values are secrets: they
// are never logged, shown or put into an error message.
//
// Files go through platform/os (FileSystem.h). The user's file is written
// beside itself, synced and renamed into place without replacing, so two
// programs starting at once agree on the first one made; a file that lacks a
// value is completed under an exclusive lock of it and read again once the
// lock is held, so programs completing it at once agree as well.
// Errors: rtl::Exception naming the file (never a value) when the file cannot
// be read, made or holds a value that does not fit.
#include <string>
#include <vector>

namespace penwick {

struct TInstallValues {
    std::string TablePassword;
    std::string EnginePassword;
    std::string AdminPassword;
};

// The values of an install.ini text: false when one is there but unusable
// (empty, longer than MaxValueLength, holding a control character); missing
// gets the keys that are not there at all. Pure.
bool ParseInstallValues(const std::string& text, TInstallValues& values, std::vector<std::string>& missing);

class TInstallSettings {
public:
    // installerFile: install.ini beside the program; userFile: the user's copy.
    TInstallSettings(std::string installerFile, std::string userFile);

    // Reads the values, making or completing the user's file when no installer
    // file exists. The file used is FileUsed() afterwards.
    TInstallValues Load();
    const std::string& FileUsed() const { return used_; }

    // The longest value accepted (the engine keeps passwords of this size).
    static constexpr size_t MaxValueLength = 255;
    // The length of a generated value: letters and digits, about 143 bits.
    static constexpr size_t GeneratedLength = 24;
    // A random value of GeneratedLength letters and digits (os::RandomBytes).
    static std::string RandomValue();

private:
    std::string installer_, user_, used_;
};

// The settings of this installation: install.ini in the program folder, else
// the user's of CurrentPlaces().
TInstallSettings CurrentInstallSettings();

}  // namespace penwick
