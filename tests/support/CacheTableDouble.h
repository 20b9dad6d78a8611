#pragma once
// The one stand-in for the shared table that owns a buffered file (the cache's
// ICacheTable), for the engine's tests, fuzz targets and benchmarks. Every
// answer is a public field that the test sets. Header only: it needs the engine
// core's headers, which the test-support library does not link.
#include <string>

#include "engine/core/files/BufferedFile.h"

namespace testsupport {

struct TCacheTableDouble : quarry::ICacheTable {
    bool Remote = false, Transaction = false, Written = false, Strict = false, ForceFlush = false;
    std::string TableName = "table";
    std::string DirectoryName = "db";

    TCacheTableDouble() = default;
    TCacheTableDouble(std::string tableName, std::string directoryName, bool strict)
        : Strict(strict), TableName(std::move(tableName)), DirectoryName(std::move(directoryName)) {}

    bool IsRemote() const override { return Remote; }
    bool InTransaction() const override { return Transaction; }
    bool WrittenTo() const override { return Written; }
    void SetWrittenTo() override { Written = true; }
    bool StrictChangeDetection() const override { return Strict; }
    bool ForceBufferFlush() const override { return ForceFlush; }
    std::string ErrorTableName() const override { return TableName; }
    std::string ProperDataDirectoryName() const override { return DirectoryName; }
};

}  // namespace testsupport
