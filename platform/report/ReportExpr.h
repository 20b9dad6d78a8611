#pragma once
// The report layer's own small expression language (not the engine's):
// field references Dataset.Field (a bare Field is a field of the master
// dataset), numbers, 'strings' ('' is a quote), TRUE and FALSE; + (strings
// concatenate), -, *, /, =, <>, <, >, <=, >=, AND, OR, NOT; the functions
// IF(c, a, b), STR(x), UPPER(s), LOWER(s), COPY(s, start, count),
// FORMATNUMERIC(mask, x), FORMATDATETIME(mask, d), DATE, TIME, PAGENUMBER and
// the aggregates SUM, COUNT, MIN, MAX and AVERAGE. Names and keywords are
// case-insensitive.
//
// An aggregate keeps its running state in the compiled expression: the
// generator calls Accumulate once per record of the element's scope and Reset
// when the scope restarts. Compile raises EQRExprError for a syntax error, an
// unknown function, dataset or field, a nested aggregate, a text over 65536
// characters or nesting deeper than 200 levels (templates come from files of
// unknown origin).
// Main thread only; a compiled expression refers to the datasets it was
// compiled against, which must outlive it.
#include <memory>
#include <string>
#include <vector>

#include "platform/report/ReportDataSet.h"
#include "platform/report/ReportValue.h"
#include "platform/rtl/Exceptions.h"

namespace report {

class EQRExprError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// Finds the datasets that field references name.
class TExprScope {
public:
    virtual ~TExprScope() = default;
    virtual TReportDataSet* Master() const = 0;
    // nullptr when no dataset of that name (case-insensitive) is known.
    virtual TReportDataSet* FindDataSet(const std::string& name) const = 0;
};

// What an evaluation may read besides fields.
struct TExprContext {
    int PageNumber = 0;
};

struct TExprNode;

class TQRExpression {
public:
    TQRExpression();
    ~TQRExpression();
    TQRExpression(TQRExpression&&) noexcept;
    TQRExpression& operator=(TQRExpression&&) noexcept;

    static TQRExpression Compile(const std::string& text, const TExprScope& scope);

    TReportValue Evaluate(const TExprContext& context) const;
    // Adds the current record to every aggregate of the expression.
    void Accumulate(const TExprContext& context);
    void Reset();
    bool HasAggregate() const;
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::unique_ptr<TExprNode> root_;
};

}  // namespace report
