// The cursor's records into and out of delimited text files (TextExchange.h).
// The file names are the caller's and used as given; a name that leads to
// anything but a regular file (a device, a FIFO, a socket) is refused before
// a byte is read or written, and the open itself never waits on it.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/core/database/DataDirectory.h"
#include "engine/core/engine/DataEngine.h"
#include "engine/core/engine/EngineErrors.h"
#include "engine/core/engine/QuarryEngineError.h"
#include "engine/cursor/cursor/DataCursor.h"
#include "engine/cursor/exchange/ExchangeRecords.h"
#include "engine/cursor/exchange/TextExchange.h"
#include "engine/cursor/remote/RemotePath.h"
#include "engine/expr/ImportParser.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OSError.h"

namespace quarry {

namespace {

// Runs Action when the scope is left, by return or by exception. Action must not let an exception
// out, because one leaving a destructor ends the program.
template <typename F>
struct TOnExit {
    F Action;
    ~TOnExit() { Action(); }
};
// Lets the compiler deduce F from a brace-initialised lambda, whose type cannot be written out.
template <typename F>
TOnExit(F) -> TOnExit<F>;

// The file's path takes the place of the table name in the error context, so the error tells which
// file it concerns.
[[noreturn]] void RaiseFileError(const TDataCursor& cursor, const std::string& path, uint16_t code) {
    TErrorContext context;
    context.TableName = path;
    context.DatabaseName = cursor.DataDirectory().ProperDataDirectoryName();
    cursor.DataEngine().RaiseError(code, context);
}

// The code comes from the engine's current OS error, so this belongs directly after the call that
// failed.
[[noreturn]] void RaiseOSFileError(const TDataCursor& cursor, const std::string& path) {
    RaiseFileError(cursor, path, cursor.DataEngine().OSError());
}

// The file open, checked to be a regular file.
std::unique_ptr<os::TOSFile> OpenRegularFile(const TDataCursor& cursor, const std::string& path, bool create) {
    if (create) {
        // Refused before the open, so that a device is never truncated.
        os::TFileStat existing;
        // A missing file is reported through Kind and is fine here, since the open creates it. A
        // false result means that the lookup itself failed.
        if (!os::FileSystem().Stat(path, existing, true)) RaiseOSFileError(cursor, path);
        if (existing.Kind != os::TFileKind::Missing && existing.Kind != os::TFileKind::Regular)
            RaiseFileError(cursor, path, QUARRY_OSENODEV);
    }
    os::TOpenMode mode;
    mode.Access = create ? os::TAccess::Write : os::TAccess::Read;
    mode.Disposition = create ? os::TDisposition::CreateOrTruncate : os::TDisposition::OpenExisting;
    mode.NonBlocking = true;
    std::unique_ptr<os::TOSFile> file = os::FileSystem().OpenFile(path, mode);
    if (!file) RaiseOSFileError(cursor, path);
    os::TFileStat stat;
    // The open file is examined again because the name may have come to stand for something else
    // since the first look. For reading, this is the only check of the kind.
    if (!file->Stat(stat)) RaiseOSFileError(cursor, path);
    if (stat.Kind != os::TFileKind::Regular) RaiseFileError(cursor, path, QUARRY_OSENODEV);
    // Exclusive use while the operation runs.
    if (!file->Lock(create ? os::TLockKind::Exclusive : os::TLockKind::Shared, 0, 0))
        RaiseFileError(cursor, path, QUARRY_OSEACCES);
    return file;
}

}  // namespace

// ---- export ----

int32_t TDataCursor::ExportTable(const std::string& exportToFile, char delimiter, uint16_t numberOfFields,
                                 const std::vector<TFieldDefinition>& fieldDefinitions, const std::string& dateFormat,
                                 const std::string& timeFormat, char decSeparator, bool writeHeaders,
                                 bool sendProgress) {
    // The remote form returns no count.
    if (FRemote) {
        // The minimum keeps the range inside the vector: 8 fields asked for with 5 definitions
        // sends 5.
        FRemote->ExchangeText(false, exportToFile, delimiter,
                              {fieldDefinitions.begin(), fieldDefinitions.begin() + std::min<size_t>(numberOfFields, fieldDefinitions.size())},
                              dateFormat, timeFormat, decSeparator, writeHeaders, sendProgress);
        return 0;
    }
    if (numberOfFields == 0)
        exchange::RaiseCursorError(*this, QUARRY_EXPORTERROR, "No fields specified for export data");
    // Asking for 2000 fields with 1500 definitions gives 1024. The result cannot exceed the old
    // value, so the narrowing loses nothing.
    numberOfFields = uint16_t(std::min<size_t>({numberOfFields, fieldDefinitions.size(), MaxExchangeColumns}));
    std::vector<const TFieldDefinition*> fields;
    // An entry may yield a null pointer. It stays in the list as an empty column, so the columns
    // after it keep their positions.
    for (uint16_t i = 0; i < numberOfFields; ++i) fields.push_back(exchange::FieldForEntry(*this, fieldDefinitions[i]));
    TTextFormats formats{dateFormat, timeFormat, decSeparator, delimiter};

    // Opening truncates an existing file, so it comes after the field list is resolved: an error
    // raised before this point leaves the old content alone.
    std::unique_ptr<os::TOSFile> file = OpenRegularFile(*this, exportToFile, true);
    std::string out;
    out.reserve(ExchangeBufferSize);
    int64_t written = 0;
    // The variable written is both the byte total and the offset of the next write, so it moves
    // only after a complete write. A short write counts as a failure.
    auto flush = [&] {
        if (out.empty()) return;
        if (file->WriteAt(written, out.data(), int64_t(out.size())) != int64_t(out.size()))
            RaiseOSFileError(*this, exportToFile);
        written += int64_t(out.size());
        out.clear();
    };
    auto put = [&](const std::string& text) {
        // With 65,000 bytes waiting, a text of 600 would make 65,600, over the 65,536 limit, so
        // the buffer is written out first.
        if (out.size() + text.size() > ExchangeBufferSize) flush();
        out += text;
    };
    const std::string lineEnd = "\r\n";
    const std::string delimiterText(1, delimiter);

    if (writeHeaders) {
        for (size_t i = 0; i < fields.size(); ++i) {
            put(fields[i] ? fields[i]->FieldName.Get() : std::string());
            put(i + 1 < fields.size() ? delimiterText : lineEnd);
        }
    }
    exchange::TProgressSteps progress(*this);
    // Serves the progress report only. The loop ends when NextRecord says so, and the result is
    // the number of records really read.
    const int32_t count = RecordCount();
    int32_t done = 0;
    std::vector<uint8_t> record(size_t(FRecordSize), 0);
    std::vector<uint8_t> value;
    std::string text;
    exchange::FirstRecord(*this);
    while (exchange::NextRecord(*this, record.data())) {
        for (size_t i = 0; i < fields.size(); ++i) {
            text.clear();
            if (const TFieldDefinition* f = fields[i]) {
                // Sized and cleared anew for each field, because the columns differ in size and
                // must not see bytes of the previous one.
                value.assign(size_t(f->DataSize) + 1, 0);
                bool isBlank = true;
                exchange::GetField(*this, *f, record.data(), value.data(), isBlank);
                // A NULL skips the conversion and leaves text empty, so nothing stands between its
                // delimiters.
                if (!isBlank && !ExchangeValueToText(*f, value.data(), formats, text))
                    exchange::RaiseCursorError(*this, QUARRY_EXPORTERROR, "Error exporting data value",
                                               f->FieldName.Get());
            }
            put(text);
            put(i + 1 < fields.size() ? delimiterText : lineEnd);
        }
        ++done;
        if (count > 0) progress.Report(done, count);
    }
    // The tail of the file is still only in memory here; without this call it would be lost.
    flush();
    progress.Finish();
    return done;
}

// ---- import ----

namespace {

// One import: the column mapping, the record being built and the line state.
class TImportRun {
public:
    // The record buffer is sized from the cursor and set to its initial state at once, since the
    // first data line puts its fields straight into it.
    TImportRun(TDataCursor& cursor, const TTextFormats& formats, bool readHeaders)
        : FCursor(cursor), FFormats(formats), FInHeader(readHeaders), FRecord(size_t(cursor.RecordSize()), 0) {
        FParser.FieldDelimiter = formats.Delimiter;
        FParser.ErrorCode = QUARRY_IMPORTERROR;
        FParser.ErrorTableName = cursor.ProperTableName();
        FParser.ErrorDBName = cursor.DataDirectory().ProperDataDirectoryName();
        FParser.ErrorContext = "import data";
        exchange::InitRecord(FCursor, FRecord.data());
    }

    // Indexed by column position in the file. A null entry marks a column whose values are read
    // and dropped. It is filled by the caller or, when the file has a header line, by that line.
    std::vector<const TFieldDefinition*> Mapping;
    int32_t Imported = 0;

    // Takes the lines of text (zero-terminated); last: the file's final chunk,
    // whose last line may lack its line end.
    void Scan(const char* text, size_t length, bool last) {
        FParser.SetExpression(text);
        // Each chunk is a new expression for the parser, so its line number is brought up to date:
        // with FLine at 4, IncLine runs three times.
        for (int32_t i = 1; i < FLine; ++i) FParser.IncLine();
        for (;;) {
            const uint8_t token = NextToken();
            if (token == 0) {
                // A zero byte inside the text would hide the rest of it.
                if (FParser.TokenPtr() != text + length) FParser.InvalidExpressionError();
                // A file ending in "1,2" without a line end still yields its record. After a
                // proper line end the flag is already false, and no extra record appears.
                if (last && FLineHasContent) EndLine();
                return;
            }
            if (token == '\r') {
                // A carriage return is accepted only before a line feed, while a line feed alone
                // also ends a line. Chunks are cut after a line feed, so the pair is not split
                // between two scans.
                if (NextToken() != '\n') FParser.ExpectedTokenError('\n');
                NextLine();
            } else if (token == '\n') {
                NextLine();
            } else if (token == uint8_t(FFormats.Delimiter)) {
                // A delimiter alone counts as content: the line ",," appends a record with no
                // field set, whereas an empty line appends nothing.
                FLineHasContent = true;
                FColumnHasValue = false;
                ++FColumn;
            } else {
                // A second value in one column ("ab"cd: a quoted value and
                // the text after its closing quote) would replace the first
                // without a word; the delimiter must come between them.
                if (FColumnHasValue) FParser.ExpectedTokenError(FFormats.Delimiter);
                FLineHasContent = true;
                FColumnHasValue = true;
                Value();
            }
        }
    }

    // A chunk without any line end that fills the whole buffer.
    [[noreturn]] void LineTooLong(const char* text) {
        // The parser is taken to the line's number and its first token before the error is raised.
        FParser.SetExpression(text);
        for (int32_t i = 1; i < FLine; ++i) FParser.IncLine();
        try {
            FParser.NextToken();
        } catch (const EQuarryEngineError&) {
            // a quote opened in the line: the line's length is the error
        }
        FParser.InvalidExpressionError();
    }

private:
    // The tokenizer's one error is a quoted value still open at the end of
    // its line (or of the text): it is reported as the missing quote.
    uint8_t NextToken() {
        try {
            return FParser.NextToken();
        } catch (const EQuarryEngineError&) {
            // Token kinds 3 and 4 are values opened by a single and a double quote. Any other
            // error is passed on unchanged.
            const uint8_t quoted = FParser.Token();
            if (quoted == 3 || quoted == 4) FParser.InvalidError(std::string("Missing ") + (quoted == 3 ? '\'' : '"'));
            throw;
        }
    }

    void NextLine() {
        // The line is finished before the number moves on, so an error from storing the record
        // still belongs to the line that holds it. FLine and the parser's own counter must advance
        // together.
        EndLine();
        ++FLine;
        FParser.IncLine();
    }

    void EndLine() {
        if (FInHeader) {
            // A header line that is empty or holds only delimiters names no field, and no mapping
            // could be built from it.
            if (!FHeaderNames) FParser.InvalidError("No fields specified");
            FInHeader = false;
        } else if (FLineHasContent) {
            FCursor.AppendRecord(FRecord.data(), {.RefreshFilter = true, .SetRecordHash = true});
            ++Imported;
        }
        // Starts the next line from a fresh record. Without this, "1,2" followed by "3" would
        // carry the 2 into the second record.
        exchange::InitRecord(FCursor, FRecord.data());
        FColumn = 0;
        FLineHasContent = false;
        FColumnHasValue = false;
    }

    void Value() {
        // Tested before the mapping is resized, which bounds its growth. Columns count from 0, so
        // 1023 is the last one accepted.
        if (FColumn >= MaxExchangeColumns) FParser.InvalidError("Invalid number of fields");
        const std::string text = FParser.TokenAsString();
        if (FInHeader) {
            // Empty header columns leave gaps: "A,,C" grows the mapping to 1 and then to 3
            // entries, with a null in the middle, and the values of that column are skipped.
            if (Mapping.size() <= FColumn) Mapping.resize(FColumn + 1, nullptr);
            Mapping[FColumn] = &exchange::FieldByName(FCursor, text);
            FHeaderNames = true;
            return;
        }
        // Only a value beyond the mapping is an error. With two columns, "1,2,," passes, because
        // delimiters move FColumn without coming here.
        if (FColumn >= Mapping.size()) FParser.InvalidError("Invalid number of fields");
        const TFieldDefinition* field = Mapping[FColumn];
        if (!field) return;
        if (field->DataType == ftBlob) {
            // The text of a BLOB column is ignored and the field gets no value.
            exchange::PutField(FCursor, *field, FRecord.data(), nullptr);
            return;
        }
        // A value that does not convert ends the import at this line. Records of earlier lines are
        // already appended and stay.
        if (!ExchangeTextToValue(*field, text, FFormats, FValue)) FParser.InvalidExpressionError();
        exchange::PutField(FCursor, *field, FRecord.data(), FValue.data());
    }

    TDataCursor& FCursor;
    TTextFormats FFormats;
    TImportParser FParser;
    bool FInHeader;
    bool FHeaderNames = false;
    bool FLineHasContent = false;
    bool FColumnHasValue = false;
    size_t FColumn = 0;
    // Lives across chunks and counts from 1, unlike the column state, which EndLine resets.
    int32_t FLine = 1;
    std::vector<uint8_t> FRecord;
    // A member rather than a local, so its storage is reused from value to value.
    std::vector<uint8_t> FValue;
};

}  // namespace

int32_t TDataCursor::ImportTable(const std::string& fileToImport, char delimiter, uint16_t numberOfFields,
                                 const std::vector<TFieldDefinition>& fieldDefinitions, const std::string& dateFormat,
                                 const std::string& timeFormat, char decSeparator, bool readHeaders,
                                 bool sendProgress) {
    if (FRemote) {
        FRemote->ExchangeText(true, fileToImport, delimiter,
                              {fieldDefinitions.begin(), fieldDefinitions.begin() + std::min<size_t>(numberOfFields, fieldDefinitions.size())},
                              dateFormat, timeFormat, decSeparator, readHeaders, sendProgress);
        return 0;
    }
    TTextFormats formats{dateFormat, timeFormat, decSeparator, delimiter};
    TImportRun run(*this, formats, readHeaders);
    // With a header line the mapping comes from the file, and the caller's field list is not used.
    if (!readHeaders) {
        if (numberOfFields == 0)
            exchange::RaiseCursorError(*this, QUARRY_IMPORTERROR, "No fields specified in import data");
        numberOfFields = uint16_t(std::min<size_t>({numberOfFields, MaxExchangeColumns}));
        // Columns beyond the given definitions become null entries: 5 fields with 3 definitions
        // accepts lines of five values and drops the last two.
        for (uint16_t i = 0; i < numberOfFields; ++i)
            run.Mapping.push_back(i < fieldDefinitions.size() ? exchange::FieldForEntry(*this, fieldDefinitions[i])
                                                              : nullptr);
    }
    std::unique_ptr<os::TOSFile> file = OpenRegularFile(*this, fileToImport, false);
    // Records appended before a failure are to be seen; the failure is the
    // error reported.
    bool refreshed = false;
    // Declared before the progress and cache objects, so on an exception it runs after both are
    // destroyed. Each step has its own try: a failure of the first must not prevent the second,
    // nor leave the destructor.
    TOnExit refresh{[&] {
        if (refreshed) return;
        try {
            FinishDeferredReposition();
        } catch (...) {
        }
        try {
            ForceRefresh();
        } catch (...) {
        }
    }};
    // Needed only for progress. The end of the data is found by reading.
    const int64_t size = file->Size();
    if (size < 0) RaiseOSFileError(*this, fileToImport);
    exchange::TProgressSteps progress(*this);
    // The extra byte holds the closing zero when the buffer is completely full.
    std::vector<char> buffer(ExchangeBufferSize + 1, 0);
    exchange::TLoadCaches caches(*this);
    BeginDeferredReposition();
    size_t filled = 0;
    int64_t offset = 0;
    for (;;) {
        const int64_t got = file->ReadAt(offset, buffer.data() + filled, int64_t(ExchangeBufferSize - filled));
        if (got < 0) RaiseOSFileError(*this, fileToImport);
        offset += got;
        filled += size_t(got);
        // A buffer that could not be filled marks the end of the file. A file of exactly 65,536
        // bytes passes as a full chunk first; the next read returns 0, and whatever is left is
        // scanned as the last.
        const bool last = got == 0 || filled < ExchangeBufferSize;
        buffer[filled] = 0;
        if (last) {
            run.Scan(buffer.data(), filled, true);
            break;
        }
        // Up to the last line end; the unfinished line moves to the front.
        size_t end = filled;
        while (end > 0 && buffer[end - 1] != '\n') --end;
        // No line feed in a full buffer means that the line can never fit, and moving nothing
        // would leave no room to read more.
        if (end == 0) run.LineTooLong(buffer.data());
        // The byte after the last line end is the first of the unfinished line. It gives way to
        // the closing zero during the scan and is put back before the move.
        const char kept = buffer[end];
        buffer[end] = 0;
        run.Scan(buffer.data(), end, false);
        buffer[end] = kept;
        // With the last line end at index 65,499, end is 65,500: 36 bytes move to the front and
        // the next read asks for 65,500. The two ranges can overlap when the unfinished line is
        // long, hence memmove.
        std::memmove(buffer.data(), buffer.data() + end, filled - end);
        filled -= end;
        // The minimum keeps progress at the full mark if the file has grown since its size was
        // taken.
        if (size > 0) progress.Report(std::min(offset, size), size);
    }
    caches.Finish();
    FinishDeferredReposition();
    // Set before ForceRefresh, so that a failure there is reported without the exit action trying
    // again. A failure in either call above still leaves the refresh to that action.
    refreshed = true;
    ForceRefresh();
    progress.Finish();
    return run.Imported;
}

}  // namespace quarry
