#include "app/SchemaScript.h"

#include "app/AppSql.h"
#include "app/stringlib.h"

namespace penwick {

namespace {

// Generated from app/sql/Schema.sql by the build.
constexpr const char* kSchemaText =
#include "app/SchemaText.inc"
    ;

}  // namespace

std::string SchemaScript(const std::string& tablePassword) {
    return StrReplaceAll(kSchemaText, "%TABLE_PASSWORD%", SqlQuoted(tablePassword));
}

}  // namespace penwick
