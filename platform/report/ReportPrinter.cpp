/*
 * Turns the bytes of a template into a previewed report. Decoding yields the report, the dataset
 * definitions and the master's name; the definitions become queries with persistent fields, and
 * adapters over the queries' datasets feed the report. The order of the stages matters: the
 * queries are all prepared and checked before one opens, the adapters are wired in before the
 * report is generated, and the window comes last. Template, queries and adapters then stay alive
 * for Query and Report until Clear drops them.
 */
#include "platform/report/ReportPrinter.h"

#include <QString>

#include "platform/db/FieldTypes.h"
#include "platform/report/PreviewHook.h"
#include "platform/report/QRPrinter.h"
#include "platform/report/TemplateStream.h"
#include "platform/rtl/Exceptions.h"

namespace report {

namespace {

bool SameText(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

db::TField* MakeField(db::TDataSet& ds, const TTemplateField& f) {
    db::TField* field = nullptr;
    if (f.Type == "string") {
        auto* s = new db::TStringField(&ds);
        // A string field whose template size is 0 gets 255; the other types take no size from the
        // template.
        s->SetSize(f.Size > 0 ? f.Size : 255);
        field = s;
    } else if (f.Type == "integer") {
        field = new db::TIntegerField(&ds);
    } else if (f.Type == "number") {
        field = new db::TFloatField(&ds);
    } else if (f.Type == "currency") {
        field = new db::TCurrencyField(&ds);
    } else if (f.Type == "date") {
        field = new db::TDateTimeField(&ds);
    } else if (f.Type == "boolean") {
        field = new db::TBooleanField(&ds);
    } else {
        throw rtl::Exception("Unknown field type " + f.Type);
    }
    field->SetFieldName(f.Name);
    return field;
}

}  // namespace

const std::vector<std::string>& OfferedTemplateTables() {
    static const std::vector<std::string> tables{"due", "file", "memo", "payee", "paytype", "register", "reoccur"};
    return tables;
}

void CreateTemplateFields(db::TDataSet& dataSet, const TTemplateDataSet& definition) {
    for (const auto& f : definition.Fields) MakeField(dataSet, f)->SetDataSet(&dataSet);
    for (const auto& f : definition.CalcFields) {
        db::TField* field = MakeField(dataSet, f);
        field->SetFieldKind(db::TFieldKind::fkCalculated);
        field->SetDataSet(&dataSet);
    }
}

TReportPrinterDialog::~TReportPrinterDialog() { Clear(); }

void TReportPrinterDialog::Clear() {
    // The adapters are built over the queries' datasets, so they go before the queries do.
    adapters_.clear();
    template_.reset();
    queries_.clear();
}

TTemplateQuery* TReportPrinterDialog::Query(const std::string& name) const {
    for (const auto& [n, q] : queries_)
        if (SameText(n, name)) return q.get();
    return nullptr;
}

void TReportPrinterDialog::Preview(const std::string& templateBytes) {
    // The previous preview is dropped before decoding, so after a refused stream Query finds
    // nothing and Report is null.
    Clear();
    auto loaded = std::make_unique<TReportTemplate>();
    std::string error;
    if (!DecodeTemplate(templateBytes, *loaded, &error)) throw rtl::Exception("Not a report template: " + error);
    template_ = std::move(loaded);
    TQuickRep& rep = template_->Report();

    // Every template query runs on the printer's database only.
    for (const auto& def : template_->DataSets) {
        auto query = factory_.CreateQuery(def, SessionName, DatabaseName);
        CreateTemplateFields(query->DataSet(), def);
        // The forwarder is installed only if OnCalcFields is set at this moment; the handler it
        // calls is looked up through this at each call.
        if (OnCalcFields) {
            db::TDataSet* ds = &query->DataSet();
            query->DataSet().OnCalcFields = [this, ds](db::TDataSet*) { OnCalcFields(*ds); };
        }
        queries_.emplace_back(def.Name, std::move(query));
    }
    for (auto& [name, query] : queries_) {
        if (OnBeforeOpenDataset) OnBeforeOpenDataset(*query);
        const TStatementInfo info = query->Prepare();
        // A statement that reads no table is refused too. With Tables {"payee", "users"} the first
        // is offered and the second is not, so allowed ends false.
        bool allowed = info.SingleSelect && !info.Tables.empty();
        for (const auto& table : info.Tables) {
            bool offered = false;
            for (const auto& t : OfferedTemplateTables()) offered = offered || SameText(t, table);
            allowed = allowed && offered;
        }
        if (!allowed) throw rtl::Exception("Template query is not allowed");
    }
    for (auto& [name, query] : queries_) {
        query->DataSet().Open();
        adapters_.push_back(std::make_unique<TDBDataSetAdapter>(query->DataSet()));
    }

    // The dialog's settings replace those decoded from the template: a template saved with first
    // label 5 starts at label 1 while FirstLabel keeps its default.
    rep.PrintIfEmpty = PrintIfEmpty;
    rep.FirstLabel = FirstLabel;
    rep.LabelCount = LabelCount;
    rep.DataSets.clear();
    rep.DataSet = nullptr;
    // adapters_ was filled in the order of queries_, so one index serves both.
    for (size_t i = 0; i < queries_.size(); ++i) {
        rep.DataSets.push_back(adapters_[i].get());
        if (SameText(queries_[i].first, template_->Master)) rep.DataSet = adapters_[i].get();
    }
    // With no master name, or one that matches no query, the first query drives the report.
    if (!rep.DataSet && !adapters_.empty()) rep.DataSet = adapters_.front().get();
    for (auto& band : rep.Bands)
        for (auto& e : band->Elements)
            if (e->Kind() == TElementKind::DBText) {
                auto& d = static_cast<TQRDBText&>(*e);
                for (size_t i = 0; i < queries_.size(); ++i)
                    if (SameText(queries_[i].first, d.DataSetName)) d.DataSet = adapters_[i].get();
            }

    try {
        rep.Prepare();
    } catch (const std::exception&) {
        return;  // a generation error closes nothing and shows nothing
    }
    if (OnAfterPreview) OnAfterPreview();
    TQRPrinter* store = rep.QRPrinter();
    // A report without pages ends here, before the hook is asked for, so a missing preview window
    // raises only when there is something to show. OnAfterPreview has run by then.
    if (!store || store->PageCount() == 0) return;
    TQRPreviewInterface* hook = PreviewInterface();
    if (!hook) throw rtl::Exception("No preview window is registered");
    ShowPreview(*hook, *store);
}

}  // namespace report
