// bench-libs: engine_expr sqlite3
// Evaluation of a register-shaped filter, Amount > 100 AND Payee LIKE 'A%',
// per record: as parsed and verified, and folded (the LIKE becomes a prefix
// comparison), against an in-memory record of a money amount and a payee.
// SQLite runs the same condition over the same rows in an in-memory table in
// the same run, as a point of comparison (a whole query, not one evaluation).
//   bench_FilterEvaluation [records] [rounds]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine/EngineInstance.h"
#include "engine/expr/ExpFolding.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"

using namespace quarry;
using Clock = std::chrono::steady_clock;

namespace {

// An empty Payee stands for null, both in ReadField and in the rows bound for SQLite.
struct Row {
    double Amount;
    std::string Payee;
};

// The verifier calls this to turn a field name into the number that ReadField later switches on,
// along with type and size. The match is exact, and an unknown name returns false. The size of 8
// is that of the double ReadField stores.
bool Resolve(void*, TExpToken& field) {
    if (field.FFieldName == "Amount") {
        field.FFieldNumber = 1;
        field.FDataType = 7;
        field.FSubType = 21;
        field.SetDataSize(8);
        return true;
    }
    if (field.FFieldName == "Payee") {
        field.FFieldNumber = 2;
        field.FDataType = 1;
        field.SetDataSize(41);
        return true;
    }
    return false;
}

// recordData is the Row whose address main passes to EvaluateExpression. Any field number other
// than 1 is read as Payee, which holds because Resolve hands out only 1 and 2.
bool ReadField(void*, const void* recordData, TExpToken& field) {
    const Row& row = *static_cast<const Row*>(recordData);
    if (field.FFieldNumber == 1) {
        field.Set<double>(row.Amount);
        field.FIsNull = false;
    } else {
        // The size includes the terminating zero: "Amazon" gives 7. The longest payee used here
        // needs 13 bytes, well within the 41 that Resolve declares.
        field.FDataSize = int32_t(row.Payee.size() + 1);
        std::memcpy(field.Value(), row.Payee.c_str(), row.Payee.size() + 1);
        field.FIsNull = row.Payee.empty();
    }
    return true;
}

double NsPerRecord(Clock::time_point start, size_t records) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(records);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    TQuarryEngineInstance instance;
    const char* payees[] = {"Acme Supply", "City Power", "Amazon", "Landlord", "Alpha Dental", "Fuel Stop", ""};
    std::vector<Row> rows(count);
    uint32_t x = 12345;
    for (auto& r : rows) {
        // A linear congruential step with 32-bit wraparound, so the rows are the same in each run.
        // Its low bits repeat with short periods, hence the shifts. Amounts run from 0.00 to
        // 299.99, about two thirds of them above 100, and three of the seven payees start with A,
        // so roughly 2/3 * 3/7, or 29%, of the rows should match.
        x = x * 1103515245u + 12345u;
        r.Amount = double((x >> 8) % 30000) / 100.0;
        r.Payee = payees[(x >> 20) % 7];
    }

    TExpressionParser parser;
    parser.ErrorCode = 10051;
    parser.SetExpression("Amount > 100 AND Payee LIKE 'A%'");
    parser.NextToken();
    TExpTreeHolder tree(parser.ParseExpression1(TParseOptions{pmAllowExtPredicates}));
    TExpressionVerifier verifier;
    verifier.ErrorCode = 10051;
    // The callback has to be in place before VerifyExpression, which resolves Amount and Payee
    // through it.
    verifier.SetFieldCallback(nullptr, Resolve);
    verifier.VerifyExpression(tree.Tree, true, true);
    // Folding starts from the verified tree, so the field numbers are already set. Both trees are
    // evaluated below and should give the same match count.
    TExpTreeHolder folded(FoldConstantExpressions(tree.Tree, nullptr, ReadField, 0, false, false));

    for (auto [name, t] : {std::pair{"parsed and verified", tree.Tree}, std::pair{"folded", folded.Tree}}) {
        double best = 1e30;
        size_t matches = 0;
        for (int round = 0; round < rounds; ++round) {
            // Cleared each round so that the count printed is that of one pass, not the total over
            // all rounds.
            matches = 0;
            auto start = Clock::now();
            for (const Row& r : rows) {
                // The result is left in the root node and read there as a 16-bit value; adding it
                // up gives a count as long as true is stored as 1.
                EvaluateExpression(t, &r, nullptr, ReadField, 0);
                matches += t->Get<uint16_t>();
            }
            // The fastest round is kept, since interruptions by other work only ever add time.
            best = std::min(best, NsPerRecord(start, rows.size()));
        }
        std::printf("%-22s %8.1f ns per record (%zu of %zu match)\n", name, best, matches, rows.size());
    }

    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE register(Amount REAL, Payee TEXT); PRAGMA case_sensitive_like = ON;", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO register VALUES (?, ?)", -1, &insert, nullptr);
    for (const Row& r : rows) {
        sqlite3_bind_double(insert, 1, r.Amount);
        // Null takes the place of an empty payee, as in ReadField. SQLITE_STATIC lets SQLite use
        // the string without copying it, which works because rows outlives the statement.
        if (r.Payee.empty())
            sqlite3_bind_null(insert, 2);
        else
            sqlite3_bind_text(insert, 2, r.Payee.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM register WHERE Amount > 100 AND Payee LIKE 'A%'", -1, &query, nullptr);
    double best = 1e30;
    long long matches = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        // count(*) without grouping yields exactly one row, so a single step runs the whole scan.
        // The column must be read before the reset.
        sqlite3_step(query);
        matches = sqlite3_column_int64(query, 0);
        sqlite3_reset(query);
        best = std::min(best, NsPerRecord(start, rows.size()));
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    std::printf("%-22s %8.1f ns per record (%lld of %zu match)\n", "SQLite table scan", best, matches, rows.size());
    return 0;
}
