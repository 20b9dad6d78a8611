#pragma once
// String lists. Text is UTF-8 in memory.
// - Text joins the lines with CR LF and ends each with CR LF; setting it splits
//   at CR LF, LF or CR (a break at the very end adds no empty line).
// - CommaText joins with ","; an item that is empty or holds a character of
//   code 32 or less, a comma or a double quote is written in double quotes with
//   its quotes doubled. Reading skips characters of code 32 or less before an
//   item; a quoted item runs to its closing quote (a doubled quote stands for
//   one); an unquoted item ends at a comma or a character of code 32 or less;
//   an empty item between commas counts; a comma at the very end adds an empty
//   last item.
// - LoadFromFile/LoadFromStream: a UTF-8 or UTF-16 (either byte order)
//   byte-order mark selects that encoding, else the ANSI code page; lines end
//   at CR LF, LF or CR. SaveToFile/SaveToStream write the ANSI code page
//   without byte-order mark, every line ended by CR LF.
// - OnChange fires once per change outside BeginUpdate/EndUpdate and once at
//   the outermost EndUpdate after changes inside.
// Threads: one thread per list.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Streams.h"

namespace rtl {

class TStrings {
public:
    virtual ~TStrings() = default;

    virtual int Count() const = 0;
    virtual std::string Get(int index) const = 0;  // EListError outside the bounds
    virtual void Put(int index, const std::string& s);
    virtual void Insert(int index, const std::string& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    virtual int IndexOf(std::string_view s) const;  // without regard to case; -1

    // Appends (a sorted list inserts at its place); returns the index.
    virtual int Add(const std::string& s);
    void AddStrings(const TStrings& other);
    void Assign(const TStrings& other);
    std::string operator[](int index) const { return Get(index); }
    std::vector<std::string> ToVector() const;

    std::string Text() const;
    void SetText(std::string_view text);
    std::string CommaText() const;
    void SetCommaText(std::string_view text);

    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    std::function<void(TStrings*)> OnChange;

protected:
    // Called after every change; fires OnChange unless inside an update.
    void Changed();

private:
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
public:
    TStringList() = default;
    explicit TStringList(std::vector<std::string> lines);

    int Count() const override { return static_cast<int>(FList.size()); }
    std::string Get(int index) const override;
    void Put(int index, const std::string& s) override;
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;
    int IndexOf(std::string_view s) const override;
    int Add(const std::string& s) override;

    // A sorted list keeps its lines in order without regard to case; Insert and
    // Put then raise EListError "Operation not allowed on sorted list".
    bool Sorted() const { return FSorted; }
    void SetSorted(bool sorted);
    TDuplicates Duplicates = TDuplicates::dupIgnore;  // applies to sorted lists
    void Sort();
    // Position of s (or where it would go) in a sorted list.
    bool Find(std::string_view s, int& index) const;

private:
    void Check(int index) const;
    std::vector<std::string> FList;
    bool FSorted = false;
};

// Case-insensitive comparison of UTF-8 texts (ASCII letters folded).
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

}  // namespace rtl
