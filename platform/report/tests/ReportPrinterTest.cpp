// The report printer: a template's queries built through the query adapter
// over framework datasets (rows in memory here), its events in order, the
// guard of template queries, and a generation error that shows nothing.
#include <gtest/gtest.h>

#include "platform/db/testing/VectorDataSet.h"
#include "platform/report/PreviewHook.h"
#include "platform/report/QRPrinter.h"
#include "platform/report/ReportPrinter.h"
#include "platform/report/TemplateStream.h"
#include "platform/rtl/Exceptions.h"

namespace report {
namespace {

using db::testing::TVectorDataSet;

// A query whose statement is described by the test: the text is taken as a
// SELECT over the tables after "FROM" unless it starts otherwise.
class TFakeQuery : public TTemplateQuery {
public:
    // The statement is copied, so edits by a handler change this query and not the template
    // definition; the log is shared with the factory.
    TFakeQuery(const TTemplateDataSet& def, std::vector<std::string>& log) : sql_(def.SQL), log_(log) {
        ds_.SetName(def.Name);
        ds_.FieldDefs().Add("Payee", db::ftString, 40);
        ds_.FieldDefs().Add("Amount", db::ftFloat);
        // Rows are added only on opening, so an "open" entry in the log is the proof that data was
        // reached. The lambda captures this, so the object must stay at its address; the factory
        // hands it out in a unique_ptr.
        ds_.AfterOpen = [this](db::TDataSet*) {
            log_.push_back("open " + ds_.Name());
            // The third value is left empty: only two fields are defined here, and the template
            // declares AmountInWords as a calculated field.
            ds_.AddRow({std::string("Ann"), 12.5, rtl::Variant()});
            ds_.AddRow({std::string("Bob"), 7.0, rtl::Variant()});
            // Puts the cursor back on Ann, so that the report starts with the first record.
            ds_.First();
        };
    }
    db::TDataSet& DataSet() override { return ds_; }
    std::vector<std::string>& SQL() override { return sql_; }
    TStatementInfo Prepare() override {
        log_.push_back("prepare " + ds_.Name());
        TStatementInfo info;
        std::string text;
        // The space after every line separates the lines and also ends the last word, which the
        // table search below relies on.
        for (const auto& l : sql_) text += l + " ";
        // A single select starts with upper-case SELECT at the first character and has no
        // semicolon anywhere.
        info.SingleSelect = text.rfind("SELECT", 0) == 0 && text.find(';') == std::string::npos;
        const size_t from = text.find("FROM ");
        // Takes the word after the first FROM: "SELECT Payee, Amount FROM register " gives
        // "register". Further tables or joins are not picked up.
        if (from != std::string::npos) info.Tables.push_back(text.substr(from + 5, text.find(' ', from + 5) - from - 5));
        return info;
    }

private:
    TVectorDataSet ds_;
    std::vector<std::string> sql_;
    std::vector<std::string>& log_;
};

class TFakeFactory : public TTemplateQueryFactory {
public:
    std::unique_ptr<TTemplateQuery> CreateQuery(const TTemplateDataSet& def, const std::string& session,
                                                const std::string& database) override {
        log.push_back("create " + def.Name + " " + session + " " + database);
        return std::make_unique<TFakeQuery>(def, log);
    }
    // Queries, window, hook and fixture handlers write to this one log, so a single comparison
    // checks the order of events across all of them.
    std::vector<std::string> log;
};

class TLogWindow : public TQRPreviewWindow {
public:
    explicit TLogWindow(std::vector<std::string>& log) : log_(log) {}
    void Show() override {
        log_.push_back("show");
        delete this;
    }

private:
    std::vector<std::string>& log_;
};

class TLogHook : public TQRPreviewInterface {
public:
    explicit TLogHook(std::vector<std::string>& log) : log_(log) {}
    TQRPreviewWindow* CreatePreview(QWidget*, TQRPrinter& store) override {
        pages = store.PageCount();
        // Copies the texts, because the store is available here only as a parameter; only page 1
        // is recorded.
        for (const auto& item : store.Page(1).Items) texts.push_back(item.Text);
        return new TLogWindow(log_);
    }
    int pages = 0;
    std::vector<std::string> texts;

private:
    std::vector<std::string>& log_;
};

std::string CheckTemplate(const std::string& sqlFrom, const std::string& expression = "Data.AmountInWords") {
    TReportTemplate t;
    // SELECT and FROM are separate lines so that the before-open handler can insert a line between
    // them.
    t.DataSets.push_back({"Data", "PW", {"SELECT Payee, Amount", "FROM " + sqlFrom}, {{"Payee", "string", 40}, {"Amount", "number", 0}},
                          {{"AmountInWords", "string", 255}}});
    t.Master = "Data";
    TQRBand& detail = t.Report().AddBand(TQRBandType::rbDetail, "Detail");
    detail.Height = 20;
    auto& payee = detail.Add<TQRDBText>("dbPayee");
    payee.DataSetName = "Data";
    payee.DataField = "Payee";
    // The default expression reads the calculated field, so its text appears only if OnCalcFields
    // has run for the record.
    detail.Add<TQRExpr>("exWords").Expression = expression;
    return EncodeTemplate(t);
}

class ReportPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        SetPreviewInterface(&hook);
        printer.OnBeforeOpenDataset = [this](TTemplateQuery& q) {
            factory.log.push_back("before open " + q.DataSet().Name());
            // Inserts after the first line, so the statement must not be empty. Changing it
            // through SQL() works because that returns a reference to the query's own lines.
            if (!insert.empty()) q.SQL().insert(q.SQL().begin() + 1, insert);
        };
        printer.OnCalcFields = [](db::TDataSet& ds) {
            ds.FieldByName("AmountInWords")->SetAsString("words " + ds.FieldByName("Payee")->AsString());
        };
        printer.OnAfterPreview = [this] { factory.log.push_back("after preview"); };
    }
    // The hook is a member of the fixture, so the global pointer must be cleared before the
    // fixture is destroyed.
    void TearDown() override { SetPreviewInterface(nullptr); }
    // Declared first because printer and hook are built from the factory and its log; it is also
    // destroyed last.
    TFakeFactory factory;
    TReportPrinterDialog printer{factory};
    TLogHook hook{factory.log};
    std::string insert;  // a line the before-open handler inserts into the SQL
};

TEST_F(ReportPrinter, BuildsTheQueriesRunsTheEventsAndShowsThePreview) {
    printer.Preview(CheckTemplate("register"));
    // The handler runs before prepare, so the check sees the edited statement, and opening comes
    // after it. The after-preview event precedes the window's Show.
    EXPECT_EQ(factory.log, (std::vector<std::string>{"create Data Default PW", "before open Data", "prepare Data", "open Data",
                                                     "after preview", "show"}));
    EXPECT_EQ(hook.pages, 1);
    EXPECT_EQ(hook.texts, (std::vector<std::string>{"Ann", "words Ann", "Bob", "words Bob"}));
    // Query names are found regardless of case: "data" finds "Data".
    ASSERT_NE(printer.Query("data"), nullptr);
    EXPECT_EQ(printer.Query("Data")->SQL().size(), 2u);  // one item per line
    // The template leaves PrintIfEmpty at false; the report printer turns it on.
    EXPECT_TRUE(printer.Report()->PrintIfEmpty);
}

TEST_F(ReportPrinter, RefusesQueriesOutsideTheOfferedTables) {
    // The first fails by its table alone, being a plain select. The second names an offered table
    // but has a semicolon, so it is not a single select.
    for (const std::string from : {"users", "register; DELETE FROM payee"}) {
        factory.log.clear();
        // A try block instead of EXPECT_THROW, so that the message can be compared; ADD_FAILURE
        // catches the case where nothing is thrown.
        try {
            printer.Preview(CheckTemplate(from));
            ADD_FAILURE() << from;
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), "Template query is not allowed");
        }
        EXPECT_EQ(std::count(factory.log.begin(), factory.log.end(), "open Data"), 0) << from;
        EXPECT_EQ(std::count(factory.log.begin(), factory.log.end(), "show"), 0) << from;
    }
}

TEST_F(ReportPrinter, TheGuardChecksTheSqlAsTheHandlerLeftIt) {
    // The template itself is allowed here; only the inserted line makes the statement
    // unacceptable.
    insert = "; DROP TABLE register";
    EXPECT_THROW(printer.Preview(CheckTemplate("register")), rtl::Exception);
    EXPECT_EQ(std::count(factory.log.begin(), factory.log.end(), "open Data"), 0);
    // The same printer is used again, so a refusal must not block a later preview.
    insert = "-- restricted";
    printer.Preview(CheckTemplate("register"));
    EXPECT_EQ(printer.Query("Data")->SQL().size(), 3u);
    EXPECT_EQ(printer.Query("Data")->SQL()[1], "-- restricted");
    // The log is not cleared between the two calls, so one entry also shows that the refused
    // preview opened no window.
    EXPECT_EQ(std::count(factory.log.begin(), factory.log.end(), "show"), 1);
}

TEST_F(ReportPrinter, AGenerationErrorShowsNothingAndAStreamThatIsNoTemplateRaises) {
    // An unknown field surfaces only while pages are generated, and that error is swallowed. A
    // stream that can't be decoded fails earlier and reaches the caller.
    printer.Preview(CheckTemplate("register", "Data.NoSuchField"));
    EXPECT_EQ(std::count(factory.log.begin(), factory.log.end(), "show"), 0);
    EXPECT_EQ(std::count(factory.log.begin(), factory.log.end(), "after preview"), 0);
    EXPECT_THROW(printer.Preview("not a template"), rtl::Exception);
}

}  // namespace
}  // namespace report
