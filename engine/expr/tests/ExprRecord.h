/*
 * Stores one table row as raw bytes plus a NULL flag per column, in the order of Columns().
 * Setters look a column up by name and fill its bytes; the evaluator then fetches a field through
 * GetFieldValue, by the field number that ResolveTestColumn put into the token. FillSampleRecord
 * loads the row that the evaluator tests take their expected results from, so a changed value
 * there changes those results. ValueText turns an evaluated node into a string according to its
 * type code.
 */
#pragma once
// An in-memory record of the test table (ExprTestSupport.h) that the
// evaluator reads, and the text form of a node's value for comparisons.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/routines/NumberRoutines.h"
#include "engine/core/routines/TextForms.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/tests/ExprTestSupport.h"
#include "platform/rtl/DateTime.h"

namespace quarry::test {

class TestRecord : public TExpressionRecord {
public:
    // Columns start as NULL with no bytes at all, and Pic stays so even in the sample row, so
    // reading has to cope with an empty vector.
    TestRecord() : FValues(Columns().size()), FNull(Columns().size(), true) {}

    // The name must be one of Columns(): FindColumn answers -1 otherwise, which is no usable
    // index.
    void SetBytes(const std::string& name, const void* bytes, size_t size) {
        int i = FindColumn(name);
        FValues[size_t(i)].assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        FNull[size_t(i)] = false;
    }
    template <typename T>
    void Set(const std::string& name, T value) { SetBytes(name, &value, sizeof(T)); }
    void SetText(const std::string& name, const std::string& text) {
        // The terminating zero is stored too, so "AB" takes 3 bytes. An empty text then becomes
        // NULL on the next line.
        SetBytes(name, text.c_str(), text.size() + 1);
        if (text.empty()) SetNull(name);
    }
    void SetBcd(const std::string& name, rtl::Currency value, int decimals) { Set(name, CurrToBcdValue(decimals, value)); }
    void SetNull(const std::string& name) {
        int i = FindColumn(name);
        FValues[size_t(i)].assign(size_t(Columns()[size_t(i)].Size), 0);
        FNull[size_t(i)] = true;
    }

    void GetFieldValue(TExpToken& field) override {
        size_t i = size_t(field.FFieldNumber - 1);
        ++Reads;
        const auto& bytes = FValues[i];
        const TestColumn& c = Columns()[i];
        // Texts report the length stored, not the declared one: Acme Supply gives 12 although
        // Payee is declared with 41.
        int32_t size = IsText(c.Type) ? int32_t(bytes.empty() ? 1 : bytes.size()) : c.Size;
        field.SetDataSize(size);
        field.ZeroValue();
        if (!bytes.empty()) std::memcpy(field.Value(), bytes.data(), std::min(bytes.size(), size_t(size)));
        field.FIsNull = FNull[i];
    }
    int Reads = 0;

private:
    static bool IsText(uint8_t t) { return t == 1 || t == 3; }
    std::vector<std::vector<uint8_t>> FValues;
    std::vector<bool> FNull;
};

inline int32_t DayNumber(int y, int m, int d) {
    int32_t n = 0;
    rtl::TryEncodeDayNumber(y, m, d, n);
    return n;
}

// The register row most tests evaluate against.
inline void FillSampleRecord(TestRecord& r) {
    r.Set<double>("Amount", 150.25);
    r.SetText("Payee", "Acme Supply");
    r.Set<uint16_t>("Paid", 1);
    r.Set<int32_t>("Num", 7);
    r.Set<int16_t>("Small", -3);
    r.Set<int32_t>("D", DayNumber(2020, 1, 1));
    // 12:30 as milliseconds since midnight, 45000000.
    r.Set<int32_t>("T", 12 * 3600000 + 30 * 60000);
    r.Set<double>("TS", double(DayNumber(2020, 1, 1)) * 86400000.0 + 10 * 3600000.0);
    r.SetText("Notes", "memo text");
    r.Set<uint16_t>("W", 1);
    r.Set<int64_t>("Big", 5000000000LL);
    // Currency counts ten-thousandths, so 125000 is 12.50.
    r.SetBcd("Price", 125000, 2);
    r.SetText("Code", "AB");
    r.SetBytes("Raw", "\x01\x02\x03\x04", 4);
    r.Set<int32_t>("Id", 1);
    r.SetNull("Memo2");
    r.Set<double>("F", 2.5);
    r.SetNull("Flag");
}

// The value of a node as text: NULL, texts as they are, numbers in the
// engine's forms.
inline std::string ValueText(const TExpToken* t) {
    if (t->FIsNull) return "NULL";
    char buffer[64];
    switch (t->FDataType) {
        case 1: case 3: return t->Text();
        case 4: return t->Get<uint16_t>() ? "TRUE" : "FALSE";
        case 5: return std::to_string(t->Get<int16_t>());
        case 6: return std::to_string(t->Get<int32_t>());
        case 12: return std::to_string(t->Get<uint16_t>());
        case 18: return std::to_string(t->Get<int64_t>());
        case 7:
            // Fifteen digits hide the last bits of a double; tests that need those compare the
            // number itself.
            std::snprintf(buffer, sizeof buffer, "%.15g", t->Get<double>());
            return buffer;
        case 8: {
            rtl::TBcd bcd = t->Get<rtl::TBcd>();
            return rtl::CurrToStr(BcdValueToCurr(bcd));
        }
        case 2: {
            int y, m, d;
            rtl::DecodeDayNumber(t->Get<int32_t>(), y, m, d);
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
            return buffer;
        }
        // The prefix keeps a time apart from an integer with the same digits.
        case 10: return "T" + std::to_string(t->Get<int32_t>());
        case 11: {
            double ms = t->Get<double>();
            std::snprintf(buffer, sizeof buffer, "TS%.0f", ms);
            return buffer;
        }
        default: return "?";
    }
}

}  // namespace quarry::test
