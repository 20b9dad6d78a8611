#pragma once
// The SQL script of the application's ten tables (app/rules/sql/Schema.sql, built
// into the program) and their names.
#include <array>
#include <string>

namespace penwick {

// The table names in lower case, as their files are named.
constexpr std::array<const char*, 10> ApplicationTables = {"user",  "file", "register", "paytype", "payee",
                                                           "memo",  "reoccur", "due", "lookup",  "check"};

// The script with every table encrypted with tablePassword (put in as an SQL
// string literal, so any text is safe there).
std::string SchemaScript(const std::string& tablePassword);

}  // namespace penwick
