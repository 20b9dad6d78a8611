#pragma once
// Scripts: a text of several statements, each ended by ";" (the last one may
// end with the text). Splitting follows the statement tokens, so a ";"
// inside a string, a quoted or bracketed name or a comment does not end a
// statement. Each statement keeps the line and column of its first
// character in the script, so that its errors point into the script.
//
// Errors: 11949 for a text the tokenizer cannot read (an unterminated
// string or comment), at its line and column; a text above MaxSqlTextLength
// bytes is refused. Running stops at the first statement that fails and
// passes its error on.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

class TDataDirectory;

struct TSqlScriptStatement {
    std::string Text;  // from its first token up to and including its ";"
    int32_t Line = 1, Column = 1;
};

std::vector<TSqlScriptStatement> SplitSqlScript(std::string_view text, int32_t lineOffset = 1,
                                                int32_t columnOffset = 1);

// Prepares and executes every statement of the script in order, each on a
// handle of its own that is freed before the next one runs; returns the
// number of statements run.
size_t ExecuteSqlScript(TDataDirectory& directory, std::string_view text, int32_t lineOffset = 1,
                        int32_t columnOffset = 1);

}  // namespace quarry
