#include "app/rules/SchemaScript.h"

#include "app/rules/AppSql.h"
#include "app/rules/stringlib.h"

namespace penwick {

namespace {

// Generated from app/rules/sql/Schema.sql by the build.
constexpr const char* kSchemaText =
#include "app/rules/SchemaText.inc"
    ;

}  // namespace

std::string SchemaScript(const std::string& tablePassword) {
    return StrReplaceAll(kSchemaText, "%TABLE_PASSWORD%", SqlQuoted(tablePassword));
}

}  // namespace penwick
