// Compiles the input as a report expression against a dataset with a few
// fields and evaluates it, aggregates included. Compile and evaluation may
// refuse the text with EQRExprError; anything else (a crash, another
// exception, a hang on deep nesting) is a fault, and so is a value that
// differs after a reset over the same rows.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/report/ReportExpr.h"

namespace {

class TFuzzDataSet : public report::TReportDataSet {
public:
    std::string Name() const override { return "qry"; }
    bool Active() const override { return true; }
    void Open() override {}
    void First() override {}
    void Next() override {}
    void Prior() override {}
    bool Eof() const override { return false; }
    bool IsEmpty() const override { return false; }
    int RecordCount() const override { return 1; }
    bool HasField(const std::string& f) const override { return f == "Amount" || f == "Payee" || f == "Flag"; }
    report::TReportValue FieldValue(const std::string& f) const override {
        if (f == "Amount") return report::TReportValue::FromNumber(12.5);
        if (f == "Flag") return report::TReportValue::FromBool(true);
        return report::TReportValue::FromString("Caf\xC3\xA9");
    }
    std::string FieldDisplayText(const std::string& f) const override { return report::PrintedText(FieldValue(f)); }
    void DisableControls() override {}
    void EnableControls() override {}
};

class TFuzzScope : public report::TExprScope {
public:
    report::TReportDataSet* Master() const override { return &ds; }
    report::TReportDataSet* FindDataSet(const std::string& name) const override { return name == "qry" ? &ds : nullptr; }
    mutable TFuzzDataSet ds;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzScope scope;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string upper(text);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Clock and chance give another value at each evaluation.
    bool steady = true;
    for (const char* word : {"TIME", "DATE", "NOW", "RAND"}) steady = steady && upper.find(word) == std::string::npos;
    try {
        report::TQRExpression e = report::TQRExpression::Compile(text, scope);
        e.Accumulate({});
        e.Accumulate({});
        const std::string first = report::PrintedText(e.Evaluate({3}));
        e.Reset();
        // After a reset the same rows give the same value.
        e.Accumulate({});
        e.Accumulate({});
        if (steady && report::PrintedText(e.Evaluate({3})) != first) std::abort();
        e.Reset();
    } catch (const report::EQRExprError&) {
    }
    return 0;
}
