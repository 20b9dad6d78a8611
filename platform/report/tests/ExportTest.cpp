// Every export file read back by an outside reader.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QString>

#include "platform/os/FaultFileSystem.h"
#include "platform/report/Biff8Writer.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/QRPrinter.h"
#include "platform/report/WmfWriter.h"
#include "platform/report/tests/MemoryDataSet.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "tests/support/TestSupport.h"

using namespace report;
using reporttest::N;
using reporttest::S;
using reporttest::TMemoryDataSet;
using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

// Makes an 8 by 4 picture of one colour in memory, so the tests need no image file. The format is
// named because a QBuffer has no file extension from which Qt could take it, and the buffer has to
// be open for writing before save.
std::vector<uint8_t> SmallPng() {
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// Two Letter pages: a title with a line, a rectangle and a picture, then one
// detail row per record with a name and a right-aligned amount.
struct TExportReport {
    // The report keeps a pointer to this data set, so it is declared before the report: members
    // are destroyed in reverse order and the report goes first.
    TMemoryDataSet qry{"qry", {"Payee", "Amount"}};
    TQuickRep rep;
    TExportReport() {
        const char* payees[] = {"Caf\xC3\xA9 \xCE\xA9mega", "Smith, \"Jo\"", "Plain"};
        // The three payees repeat, and the amount is 10.5 plus the index, so record 0 has 10.50,
        // record 1 has 11.50 and record 59 has 69.50. The tests look for these values. The names
        // carry what an export has to encode: letters beyond ASCII, one of them beyond
        // windows-1252, a comma and double quotes.
        for (int i = 0; i < 60; ++i) qry.AddRow({S(payees[i % 3]), N(10.5 + i)});
        rep.DataSet = &qry;
        // The ampersand has to be escaped in markup; the XML and HTML tests expect it back as a
        // plain character. This title is not printed on a page, where the heading label stands
        // instead.
        rep.ReportTitle = "Export & Check";
        TQRBand& title = rep.AddBand(TQRBandType::rbTitle, "Title");
        title.Height = 20;
        TQRLabel& heading = title.Add<TQRLabel>("Heading");
        heading.Caption = "Register Report";
        heading.Width = 100;
        heading.Height = 8;
        heading.Font.Height = -16;
        heading.Font.Bold = true;
        TQRShape& line = title.Add<TQRShape>("Rule");
        line.Shape = TQRShapeType::qrsHorLine;
        line.Top = 12;
        line.Width = 190;
        line.Height = 2;
        TQRShape& box = title.Add<TQRShape>("Box");
        box.Left = 150;
        box.Width = 20;
        box.Height = 10;
        TQRImage& picture = title.Add<TQRImage>("Logo");
        picture.Left = 175;
        picture.Width = 10;
        picture.Height = 10;
        picture.Picture = SmallPng();
        TQRBand& detail = rep.AddBand(TQRBandType::rbDetail, "Detail");
        detail.Height = 7;
        TQRDBText& payee = detail.Add<TQRDBText>("Payee");
        payee.DataField = "Payee";
        payee.Width = 80;
        TQRDBText& amount = detail.Add<TQRDBText>("Amount");
        amount.DataField = "Amount";
        amount.Left = 120;
        amount.Width = 40;
        // The amounts are the fields set to right alignment here. The XML test finds them by that
        // attribute, and the text test checks the column in which they end.
        amount.Alignment = TAlignment::taRightJustify;
        amount.Mask = "0.00";
        TQRBand& footer = rep.AddBand(TQRBandType::rbPageFooter, "Footer");
        footer.Height = 6;
        TQRSysData& page = footer.Add<TQRSysData>("PageNo");
        // This text stands before the page number, so the footers read "Page 1" and "Page 2".
        // Several tests use them to tell the pages apart or to see that the last page arrived.
        page.Text = "Page ";
        page.Left = 90;
        TQRPrinter& store = rep.Prepare();
        // Page counts, row counts and file names in the tests rest on exactly two pages, so a
        // change to a band height or to the number of records shows up here first. EXPECT is used
        // because the ASSERT macros return from the function, which a constructor does not allow.
        EXPECT_EQ(store.PageCount(), 2);
    }
    // Sends the prepared pages through a new filter and returns the path of the file, ready for a
    // reader. The pages are those of the last Prepare, so a test that changes the page set-up has
    // to call Prepare again before it exports.
    std::string Export(TExportFormat format, const TempDir& dir, const std::string& name) {
        std::string path = dir.File(name);
        auto filter = CreateExportFilter(format, path);
        rep.QRPrinter()->ExportToFilter(*filter);
        return path;
    }
};

// Wraps a reader's command line so that it cannot hang the tests: it is ended after 60 seconds,
// and timeout then returns a non-zero exit code, which the exit code checks report. Input from
// /dev/null gives a program that reads standard input an immediate end of file.
std::string Tool(const std::string& command) { return "timeout 60 " + command + " </dev/null"; }

// Debian's interpreter, which has the Debian Python packages (python3-xlrd),
// before whatever else the PATH offers.
std::string Python() {
    // The static is set on the first call, so the file system is asked once per run however many
    // tests need the interpreter.
    static const std::string python = HaveProgram("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    return python;
}

// Drops the line ends that a command line tool puts after its answer. Blanks stay, so a value
// exported with stray spaces still fails its comparison.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Takes the bytes as they are, with no decoding and no change of line ends. That lets the tests
// compare byte order marks, CR LF pairs and single windows-1252 bytes.
std::string ReadText(const std::string& path) {
    auto bytes = testsupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Checks the PDF in three ways: qpdf for a sound structure and the page count, pdftotext for the
// text, and pdfinfo for the page size. The text search also proves that the letters can be mapped
// back to Unicode and are not just drawn.
TEST(Export, PdfPassesQpdfAndShowsTheText) {
    if (!HaveProgram("qpdf") || !HaveProgram("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
    TempDir dir;
    TExportReport r;
    std::string pdf = r.Export(TExportFormat::PDF, dir, "report.pdf");
    auto check = RunCommand(Tool("qpdf --check " + ShellQuote(pdf)));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    auto pages = RunCommand(Tool("qpdf --show-npages " + ShellQuote(pdf)));
    EXPECT_EQ(pages.output, "2\n");
    auto text = RunCommand(Tool("pdftotext -layout " + ShellQuote(pdf) + " -"));
    ASSERT_EQ(text.exitCode, 0) << text.output;
    // The amounts 10.50 and 69.50 belong to the first and the last record, and the two footers to
    // the two pages, so a lost page or a lost end of the data is noticed.
    for (const char* expected : {"Register Report", "Caf\xC3\xA9 \xCE\xA9mega", "Smith, \"Jo\"", "10.50", "69.50", "Page 1", "Page 2"})
        EXPECT_NE(text.output.find(expected), std::string::npos) << expected;
    // The page is Letter size in points.
    auto info = RunCommand(Tool("pdfinfo " + ShellQuote(pdf)));
    // A point is 1/72 inch: 8.5 x 72 = 612 and 11 x 72 = 792.
    EXPECT_NE(info.output.find("612 x 792 pts"), std::string::npos) << info.output;
    // Landscape and other paper sizes keep their size and orientation.
    struct TCase { TQRPaperSize paper; TPrinterOrientation orientation; const char* size; };
    // Landscape swaps the two sides. Legal is 14 inches high, 14 x 72 = 1008. A5 is 148 by 210 mm,
    // which is 419.5 by 595.3 points, so the expected size is in whole points with the long side
    // first.
    const TCase cases[] = {{TQRPaperSize::Letter, TPrinterOrientation::poLandscape, "792 x 612 pts"},
                           {TQRPaperSize::Legal, TPrinterOrientation::poPortrait, "612 x 1008 pts"},
                           {TQRPaperSize::A5, TPrinterOrientation::poLandscape, "595 x 420 pts"}};
    for (const TCase& c : cases) {
        r.rep.Page.PaperSize = c.paper;
        r.rep.Page.Orientation = c.orientation;
        // The pages are laid out anew for the changed paper before the export; without this call
        // the filter would get the pages of the previous set-up.
        r.rep.Prepare();
        std::string other = r.Export(TExportFormat::PDF, dir, "other.pdf");
        auto otherInfo = RunCommand(Tool("pdfinfo " + ShellQuote(other)));
        EXPECT_NE(otherInfo.output.find(c.size), std::string::npos) << otherInfo.output;
        auto otherText = RunCommand(Tool("pdftotext -layout " + ShellQuote(other) + " -"));
        EXPECT_NE(otherText.output.find("Register Report"), std::string::npos);
    }
}

TEST(Export, XmlValidatesAgainstTheSchema) {
    if (!HaveProgram("xmllint")) GTEST_SKIP() << "xmllint missing";
    TempDir dir;
    TExportReport r;
    std::string xml = r.Export(TExportFormat::XML, dir, "report.xml");
    // With --noout the document itself is not printed, so the output holds just the messages of
    // the validation, and the exit code tells whether the file fits the schema.
    auto valid = RunCommand(Tool("xmllint --noout --schema " + ShellQuote(REPORT_SCHEMA_FILE) + " " + ShellQuote(xml)));
    EXPECT_EQ(valid.exitCode, 0) << valid.output;
    auto title = RunCommand(Tool("xmllint --xpath 'string(/report/@title)' " + ShellQuote(xml)));
    EXPECT_EQ(Trimmed(title.output), "Export & Check");
    auto count = RunCommand(Tool("xmllint --xpath 'count(//page)' " + ShellQuote(xml)));
    EXPECT_EQ(Trimmed(count.output), "2");
    // The brackets around the path matter: they gather the right-aligned texts of the page first
    // and then take the first one in document order, which is the amount of record 0.
    auto amount = RunCommand(Tool("xmllint --xpath 'string((//page[1]/text[@align=\"right\"])[1])' " + ShellQuote(xml)));
    EXPECT_EQ(Trimmed(amount.output), "10.50");
    // The position is that of the field's frame, not of the digits in it, so right alignment does
    // not move it.
    auto left = RunCommand(Tool("xmllint --xpath 'string((//page[1]/text[@align=\"right\"])[1]/@left)' " + ShellQuote(xml)));
    EXPECT_EQ(Trimmed(left.output), "132.70");  // 12.7 mm margin + 120 mm
    // The picture stands in the title band, which is printed once, so both pages together hold one
    // image.
    auto image = RunCommand(Tool("xmllint --xpath 'count(//image[@mime=\"image/png\"])' " + ShellQuote(xml)));
    EXPECT_EQ(Trimmed(image.output), "1");
}

TEST(Export, WorkbookReadsBackWithXlrd) {
    // Importing the module is the only sure way to know that this interpreter has it. A failed
    // import skips the test, as a missing program does elsewhere.
    if (RunCommand(Tool(Python() + " -c 'import xlrd'")).exitCode != 0) GTEST_SKIP() << "python3-xlrd missing";
    TempDir dir;
    TExportReport r;
    std::string xls = r.Export(TExportFormat::XLS, dir, "report.xls");
    std::string script = dir.File("read.py");
    // With ragged_rows each row keeps its own length. Otherwise xlrd would pad the title row to
    // the width of the widest row and it would print as "Register Report|". The %r form shows that
    // an amount is a real number: 10.5, not the printed text 10.50. A failed assert in the script
    // ends it with a non-zero exit code.
    testsupport::WriteFileText(script,
        "import sys, xlrd\n"
        "book = xlrd.open_workbook(sys.argv[1], ragged_rows=True)\n"
        "assert book.biff_version == 80, book.biff_version\n"
        "assert book.nsheets == 1\n"
        "sheet = book.sheet_by_index(0)\n"
        "print(sheet.name)\n"
        "print(sheet.nrows)\n"
        "for r in (0, 1, 2, 3):\n"
        "    print('|'.join(('%r' % c.value) if c.ctype == xlrd.XL_CELL_NUMBER else c.value for c in sheet.row(r)))\n"
        "print(sheet.cell(sheet.nrows - 1, 0).value)\n");
    auto out = RunCommand(Tool(Python() + " " + ShellQuote(script) + " " + ShellQuote(xls)));
    ASSERT_EQ(out.exitCode, 0) << out.output;
    // Title row, then name and number per detail row; the page footers are
    // rows of their own.
    EXPECT_EQ(out.output,
              "Export & Check\n"
              "63\n"
              "Register Report\n"
              "Caf\xC3\xA9 \xCE\xA9mega|10.5\n"
              "Smith, \"Jo\"|11.5\n"
              "Plain|12.5\n"
              "Page 2\n");
}

// A sheet name is counted in UTF-16 units, and the emoji takes two of them, units 31 and 32 after
// the thirty letters.
TEST(Export, WorkbookSheetNameKeepsCharactersWhole) {
    if (RunCommand(Tool(Python() + " -c 'import xlrd'")).exitCode != 0) GTEST_SKIP() << "python3-xlrd missing";
    TMemoryDataSet qry{"qry", {"A"}};
    qry.AddRow({S("x")});
    TQuickRep rep;
    rep.DataSet = &qry;
    // The 31-unit limit of a sheet name falls inside the emoji.
    rep.ReportTitle = std::string(30, 'a') + "\xF0\x9F\x98\x80 tail";
    rep.AddBand(TQRBandType::rbDetail, "Detail").Add<TQRDBText>("A").DataField = "A";
    rep.Prepare();
    TempDir dir;
    std::string xls = dir.File("sheet.xls");
    auto filter = CreateExportFilter(TExportFormat::XLS, xls);
    rep.QRPrinter()->ExportToFilter(*filter);
    auto out = RunCommand(Tool(Python() + " -c 'import sys, xlrd; print(xlrd.open_workbook(sys.argv[1]).sheet_by_index(0).name)' " +
                               ShellQuote(xls)));
    ASSERT_EQ(out.exitCode, 0) << out.output;
    // A plain cut at 31 units would leave the first half of the surrogate pair. The whole emoji
    // has to go, which leaves 30 letters and nothing of the tail.
    EXPECT_EQ(out.output, std::string(30, 'a') + "\n");
}

// Money printed in the currency format becomes a number cell with a money
// format, so that a user can sum the column; other text stays text.
TEST(Export, WorkbookWritesMoneyAsNumbersWithAMoneyFormat) {
    if (RunCommand(Tool(Python() + " -c 'import xlrd'")).exitCode != 0) GTEST_SKIP() << "python3-xlrd missing";
    // The format settings are shared by the whole program, so the old ones are kept here and put
    // back at the end.
    const rtl::TFormatSettings saved = rtl::GetFormatSettings();
    rtl::TFormatSettings dollars = saved;
    dollars.CurrencyString = "$";
    dollars.CurrencyFormat = 0;
    dollars.NegCurrFormat = 0;
    dollars.ThousandSeparator = ',';
    dollars.DecimalSeparator = '.';
    dollars.CurrencyDecimals = 2;
    rtl::SetFormatSettings(dollars);
    // The destructor restores the settings on every way out of the test, including the early
    // return of a failed ASSERT. Later tests would otherwise run with the dollar settings.
    struct TRestore {
        rtl::TFormatSettings settings;
        ~TRestore() { rtl::SetFormatSettings(settings); }
    } restore{saved};
    TMemoryDataSet qry{"qry", {"A"}};
    // The first three texts are proper amounts in the format set above, one of them negative in
    // brackets. The other three come close but have to stay text: "$1,25.00" has a group of two
    // digits, "1,250 dollars" lacks the currency sign, and "$" has no digits.
    for (const char* text : {"$1,250.00", "($3.10)", "$0.50", "$1,25.00", "1,250 dollars", "$"}) qry.AddRow({S(text)});
    TQuickRep rep;
    rep.DataSet = &qry;
    TQRDBText& cell = rep.AddBand(TQRBandType::rbDetail, "Detail").Add<TQRDBText>("A");
    cell.DataField = "A";
    cell.Width = 60;
    rep.Prepare();
    TempDir dir;
    std::string xls = dir.File("money.xls");
    auto filter = CreateExportFilter(TExportFormat::XLS, xls);
    rep.QRPrinter()->ExportToFilter(*filter);
    std::string script = dir.File("read.py");
    // xlrd keeps the cell formats only with formatting_info, and the script needs them to go from
    // a cell to its format string. A text cell is printed without a format, so the two kinds
    // differ in the output.
    testsupport::WriteFileText(script,
        "import sys, xlrd\n"
        "book = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
        "sheet = book.sheet_by_index(0)\n"
        "for r in range(sheet.nrows):\n"
        "    c = sheet.cell(r, 0)\n"
        "    if c.ctype == xlrd.XL_CELL_NUMBER:\n"
        "        print('%r %s' % (c.value, book.format_map[book.xf_list[c.xf_index].format_key].format_str))\n"
        "    else:\n"
        "        print(c.value)\n");
    auto out = RunCommand(Tool(Python() + " " + ShellQuote(script) + " " + ShellQuote(xls)));
    ASSERT_EQ(out.exitCode, 0) << out.output;
    // The format has two sections parted by a semicolon, the first for positive and zero values,
    // the second for negative ones. The sign and the brackets are quoted literals, so -3.1 is
    // stored as a plain negative number and shown as ($3.10).
    const std::string format = "\"$\"#,##0.00;\"($\"#,##0.00\")\"";
    EXPECT_EQ(out.output, "1250.0 " + format + "\n-3.1 " + format + "\n0.5 " + format + "\n$1,25.00\n1,250 dollars\n$\n");
}

TEST(Export, HtmlHasOnePlacedBlockPerPage) {
    TempDir dir;
    TExportReport r;
    std::string html = r.Export(TExportFormat::HTML, dir, "report.htm");
    std::string script = dir.File("parse.py");
    // The parser collects page blocks, texts, embedded pictures and links. Text after a style
    // start tag is passed over until the next tag, so the style sheet does not count as page text.
    // The assert requires a left position and millimetres in the style of each text block.
    testsupport::WriteFileText(script,
        "import sys, html.parser\n"
        "class P(html.parser.HTMLParser):\n"
        "    def __init__(self):\n"
        "        super().__init__(); self.pages = []; self.texts = []; self.images = 0; self.links = 0; self.skip = False\n"
        "    def handle_starttag(self, tag, attrs):\n"
        "        a = dict(attrs)\n"
        "        self.skip = tag == 'style'\n"
        "        if tag == 'a': self.links += 1\n"
        "        if tag == 'img' and a.get('src', '').startswith('data:image/png;base64,'): self.images += 1\n"
        "        if tag == 'div' and a.get('class') == 'page': self.pages.append(a['style'])\n"
        "        if tag == 'div' and a.get('class') == 't': assert 'left:' in a['style'] and 'mm' in a['style']\n"
        "    def handle_data(self, data):\n"
        "        if data.strip() and not self.skip: self.texts.append(data.strip())\n"
        "    def handle_endtag(self, tag):\n"
        "        self.skip = False\n"
        "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()\n"
        "print(len(p.pages), p.pages[0], p.images, p.links)\n"
        "print(p.texts[0]); print(p.texts[1]); print(p.texts[2]); print(p.texts[4])\n");
    auto out = RunCommand(Tool(Python() + " " + ShellQuote(script) + " " + ShellQuote(html)));
    ASSERT_EQ(out.exitCode, 0) << out.output;
    // The sizes are those of Letter paper, 8.5 x 25.4 = 215.9 and 11 x 25.4 = 279.4 mm. The texts
    // are the document title, the heading and the first payee; index 3, the first amount, is
    // passed over, so index 4 is the second payee.
    EXPECT_EQ(out.output,
              "2 width:215.90mm;height:279.40mm 1 0\n"
              "Export & Check\nRegister Report\nCaf\xC3\xA9 \xCE\xA9mega\nSmith, \"Jo\"\n");
}

TEST(Export, HtmlOfHostileTextStaysStrictUtf8WithoutControlCharacters) {
    TMemoryDataSet qry{"qry", {"Payee"}};
    // Each record tests one danger: markup and quotes, control characters, and bytes that are not
    // valid UTF-8. In the literals, the blank after a hex escape also ends it: "\x1bde" would be
    // read on as further hex digits.
    qry.AddRow({S("<b>&amp;</b> 'q' \"x\"")});
    qry.AddRow({S("bell\x07 esc\x1b del\x7f end")});
    qry.AddRow({S("cut \xC3 and \xFF\xFE bytes")});
    TQuickRep rep;
    rep.DataSet = &qry;
    rep.ReportTitle = "Title\x01 <x>";
    TQRBand& detail = rep.AddBand(TQRBandType::rbDetail, "Detail");
    detail.Add<TQRDBText>("Payee").DataField = "Payee";
    // Add has just appended the field to the band, so the last element is that field.
    detail.Elements.back()->Width = 150;
    rep.Prepare();
    TempDir dir;
    std::string html = dir.File("hostile.htm");
    auto filter = CreateExportFilter(TExportFormat::HTML, html);
    rep.QRPrinter()->ExportToFilter(*filter);
    std::string script = dir.File("parse.py");
    // Decoding as UTF-8 is strict and raises on a malformed byte. The next check refuses control
    // characters below 32 apart from tab, CR and LF, and the range 0x7F to 0x9F. The set of tags
    // shows whether text from a record was taken as markup, and data that starts with ".page" is
    // the style sheet and is left out.
    testsupport::WriteFileText(script,
        "import sys, html.parser\n"
        "text = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
        "bad = [hex(ord(c)) for c in text if (ord(c) < 32 and c not in '\\t\\r\\n') or 0x7f <= ord(c) <= 0x9f]\n"
        "assert not bad, bad\n"
        "class P(html.parser.HTMLParser):\n"
        "    def __init__(self):\n"
        "        super().__init__(); self.texts = []; self.tags = set()\n"
        "    def handle_starttag(self, tag, attrs): self.tags.add(tag)\n"
        "    def handle_data(self, data):\n"
        "        if data.strip() and not data.lstrip().startswith('.page'): self.texts.append(data.strip())\n"
        "p = P(); p.feed(text); p.close()\n"
        "print(sorted(p.tags)); print('\\n'.join(p.texts))\n");
    auto out = RunCommand(Tool(Python() + " " + ShellQuote(script) + " " + ShellQuote(html)));
    ASSERT_EQ(out.exitCode, 0) << out.output;
    // The list of tags has no "b" and no "x", so the markup in the data came through as text. The
    // control characters are gone without a replacement. Each bad byte becomes one U+FFFD, written
    // EF BF BD: one for the cut C3 and two for FF FE.
    EXPECT_EQ(out.output,
              "['body', 'div', 'head', 'html', 'meta', 'style', 'title']\n"
              "Title <x>\n"
              "<b>&amp;</b> 'q' \"x\"\n"
              "bell esc del end\n"
              "cut \xEF\xBF\xBD and \xEF\xBF\xBD\xEF\xBF\xBD bytes\n");
}

TEST(Export, MetafilePerPageConvertsWithWmf2svg) {
    if (!HaveProgram("wmf2svg")) GTEST_SKIP() << "wmf2svg missing";
    TempDir dir;
    TExportReport r;
    std::string wmf = r.Export(TExportFormat::WMF, dir, "report.wmf");
    std::string second = dir.File("report_2.wmf");
    // A metafile holds one page, so the second page goes to a file of its own, whose name has the
    // page number added before the extension.
    EXPECT_EQ(TQRWMFFilter::PageFileName(wmf, 2), second);
    for (const std::string& file : {wmf, second}) {
        auto bytes = testsupport::ReadFileBytes(file);
        // The placeable header takes 22 bytes and the metafile header 18, together 40, so a larger
        // file holds at least some records after them.
        ASSERT_GT(bytes.size(), 40u) << file;
        std::string svg = file + ".svg";
        auto out = RunCommand(Tool("wmf2svg -o " + ShellQuote(svg) + " " + ShellQuote(file)));
        ASSERT_EQ(out.exitCode, 0) << out.output;
        std::string text = ReadText(svg);
        EXPECT_NE(text.find("<svg"), std::string::npos);
        // Each file has to show its own footer, which would fail if both files held the same page
        // or if they were swapped.
        EXPECT_NE(text.find(file == wmf ? "Page 1" : "Page 2"), std::string::npos) << file;
    }
    // Text is windows-1252: the e with acute is one byte, the omega a "?".
    std::string first = ReadText(wmf);
    EXPECT_NE(first.find("Caf\xE9 ?mega"), std::string::npos);
}

TEST(Export, CsvReadsBackWithPythonsCsv) {
    TempDir dir;
    TExportReport r;
    std::string csvFile = r.Export(TExportFormat::CSV, dir, "report.csv");
    std::string raw = ReadText(csvFile);
    ASSERT_GE(raw.size(), 3u);
    // The file starts with the UTF-8 byte order mark, unlike the plain text export, which must not
    // have one.
    EXPECT_EQ(raw.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(raw.find("\r\n"), std::string::npos);
    // The first LF after the heading has to stand right behind the CR of the first CR LF, so that
    // line does not end in a bare LF. If the heading is missing, the comparison fails as well.
    EXPECT_EQ(raw.find("\n", raw.find("Register Report")), raw.find("\r\n", raw.find("Register Report")) + 1);
    std::string script = dir.File("read.py");
    // The encoding utf-8-sig removes the byte order mark, which would otherwise stick to the first
    // cell, and newline='' leaves the line ends to the csv module. An empty line reads as an empty
    // list, so its index is the number of rows on page 1.
    testsupport::WriteFileText(script,
        "import csv, sys\n"
        "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))\n"
        "print(len(rows)); print(rows[0]); print(rows[2]); print(rows.index([]))\n");
    auto out = RunCommand(Tool(Python() + " " + ShellQuote(script) + " " + ShellQuote(csvFile)));
    ASSERT_EQ(out.exitCode, 0) << out.output;
    // 1 title row, the detail rows and a footer per page, an empty line
    // between the pages.
    size_t page1Rows = TextRows(r.rep.QRPrinter()->Page(1)).size();
    // The 64 rows are 1 title, 60 details, 2 footers and 1 empty line. The payee with a comma and
    // quotes comes back as one cell, and the amount keeps its printed form 11.50.
    EXPECT_EQ(out.output, "64\n['Register Report']\n['Smith, \"Jo\"', '11.50']\n" + std::to_string(page1Rows) + "\n");
}

// A register-like table: a column header band of five titles over detail rows
// of which some leave a column empty (an empty text, a null value).
struct TColumnsReport {
    struct TColumn {
        const char* title;
        double left, width;
    };
    // One table places both the titles and the values, so a value starts exactly where its title
    // starts. A title doubles as the field name, so it has to match a name in the data set below.
    // The columns leave gaps, for example Date ends at 25 mm and Payee starts at 27.
    static constexpr TColumn kColumns[] = {
        {"Date", 0, 25}, {"Payee", 27, 50}, {"Income", 80, 25}, {"Expense", 107, 25}, {"Note", 135, 50}};
    TMemoryDataSet qry{"qry", {"Date", "Payee", "Income", "Expense", "Note"}};
    TQuickRep rep;
    TColumnsReport() {
        qry.AddRow({S("1/5/2024"), S("Employer"), S("1250.00"), S(""), S("January, paid")});
        qry.AddRow({S("1/6/2024"), S("Grocer"), S(""), S("80.25"), S("")});
        // An empty text and a null value, written {}, stand side by side here. Both have to give
        // an empty cell.
        qry.AddRow({S("1/7/2024"), S(""), {}, S("3.10"), {}});
        qry.AddRow({S("1/8/2024"), S("Bank"), S("0.50"), {}, S("interest")});
        rep.DataSet = &qry;
        TQRBand& header = rep.AddBand(TQRBandType::rbColumnHeader, "Header");
        header.Height = 7;
        TQRBand& detail = rep.AddBand(TQRBandType::rbDetail, "Detail");
        detail.Height = 7;
        for (const TColumn& column : kColumns) {
            TQRLabel& title = header.Add<TQRLabel>(std::string("Title") + column.title);
            title.Caption = column.title;
            title.Left = column.left;
            title.Width = column.width;
            TQRDBText& value = detail.Add<TQRDBText>(column.title);
            value.DataField = column.title;
            value.Left = column.left;
            value.Width = column.width;
        }
        rep.Prepare();
    }
    std::string Export(TExportFormat format, const TempDir& dir, const std::string& name) {
        std::string path = dir.File(name);
        auto filter = CreateExportFilter(format, path);
        rep.QRPrinter()->ExportToFilter(*filter);
        return path;
    }
};

// Every row of the table keeps one cell per column title, an empty column
// included, in each export that lays the page out in rows and cells.
TEST(Export, EmptyCellsKeepTheColumnsOfTheirRows) {
    // Five cells make four bars in each line, so a missing cell would shift the values after it.
    // In the row of 1/7/2024 the payee and the income are empty before 3.10, and the note is empty
    // after it.
    const std::string expected =
        "Date|Payee|Income|Expense|Note\n"
        "1/5/2024|Employer|1250.00||January, paid\n"
        "1/6/2024|Grocer||80.25|\n"
        "1/7/2024|||3.10|\n"
        "1/8/2024|Bank|0.50||interest\n";
    // Both readers bring their file to the same form, so one expected text serves for both. The
    // workbook holds numbers, which are printed with two decimals to match the CSV: 1250.0 becomes
    // 1250.00.
    struct TCase {
        TExportFormat format;
        const char* file;
        const char* module;  // what the reader needs
        const char* reader;  // prints each row as its cells joined by "|"
    } cases[] = {
        {TExportFormat::CSV, "table.csv", "csv",
         "import csv, sys\n"
         "for row in csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')):\n"
         "    print('|'.join(row))\n"},
        {TExportFormat::XLS, "table.xls", "xlrd",
         "import sys, xlrd\n"
         "sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
         "for r in range(sheet.nrows):\n"
         "    print('|'.join(('%.2f' % c.value) if c.ctype == xlrd.XL_CELL_NUMBER else c.value for c in sheet.row(r)))\n"},
    };
    // The modules are tried before anything is exported, because GTEST_SKIP leaves the whole test
    // and not just the one case.
    for (const TCase& c : cases)
        if (RunCommand(Tool(Python() + " -c 'import " + c.module + "'")).exitCode != 0)
            GTEST_SKIP() << "python3 module " << c.module << " missing";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        TColumnsReport r;
        std::string file = r.Export(c.format, dir, c.file);
        std::string script = dir.File("read.py");
        testsupport::WriteFileText(script, c.reader);
        auto out = RunCommand(Tool(Python() + " " + ShellQuote(script) + " " + ShellQuote(file)));
        ASSERT_EQ(out.exitCode, 0) << out.output;
        EXPECT_EQ(out.output, expected);
    }
    // The text grid places each value at its column title.
    TempDir dir;
    TColumnsReport r;
    std::string text = ReadText(r.Export(TExportFormat::Text, dir, "table.txt"));
    std::vector<std::string> lines;
    // Splits at line feeds and drops lines made only of spaces, which come from the empty parts of
    // the page. What remains is the title line and one line per record, five in all.
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = text.substr(start, nl - start);
        if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 5u) << text;
    for (const char* value : {"1250.00", "80.25", "3.10", "0.50"}) {
        bool income = std::string(value) != "80.25" && std::string(value) != "3.10";
        // The search starts below the title line. If the value is nowhere, row ends at the size of
        // the list and the next check stops the test before an index goes out of range.
        size_t row = 1;
        while (row < lines.size() && lines[row].find(value) == std::string::npos) ++row;
        ASSERT_LT(row, lines.size()) << value;
        // Both texts are left-aligned at the same position, so they have to start in the same
        // column. Byte offsets can serve as columns because this table holds only ASCII text.
        EXPECT_EQ(lines[row].find(value), lines[0].find(income ? "Income" : "Expense")) << lines[row];
    }
    // The expense of this record is null, so the note would slide to the left if empty columns
    // took no space.
    EXPECT_EQ(lines[4].find("interest"), lines[0].find("Note")) << lines[4];
}

}  // namespace

namespace {

TEST(Export, TextOnACharacterGrid) {
    TempDir dir;
    TExportReport r;
    std::string text = ReadText(r.Export(TExportFormat::Text, dir, "report.txt"));
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
    // One form feed parts the two pages. A second one, for example after the last page, would be
    // an error.
    size_t feed = text.find('\f');
    ASSERT_NE(feed, std::string::npos);
    EXPECT_EQ(text.find('\f', feed + 1), std::string::npos);
    // 12.7 mm margin: the title starts in column 5 of line 3 (12.7 mm at six
    // lines per inch rounds to line 3, counted from 0).
    std::vector<std::string> lines;
    size_t start = 0;
    std::string page1 = text.substr(0, feed);
    for (size_t nl; (nl = page1.find('\n', start)) != std::string::npos; start = nl + 1) lines.push_back(page1.substr(start, nl - start));
    ASSERT_GT(lines.size(), 6u);
    // Five blanks stand for the left margin: 12.7 mm is half an inch, and at ten characters to the
    // inch that is five columns.
    EXPECT_EQ(lines[3], "     Register Report");
    // The first amount ends at its right edge: 132.7 + 40 mm = column 68.
    size_t row = 0;
    for (; row < lines.size(); ++row)
        if (lines[row].find("10.50") != std::string::npos) break;
    ASSERT_LT(row, lines.size());
    // Columns are counted in characters, not bytes. The payee in this line has two letters that
    // take two bytes each in UTF-8, so a byte offset would be two too large. The right edge is
    // 172.7 mm, and 172.7 / 2.54 gives 68.
    QString line = QString::fromStdString(lines[row]);
    EXPECT_EQ(line.indexOf("10.50") + 5, 68) << lines[row];
    // Searching backwards from position 0 can only match at the start, so this tests that the line
    // begins with the margin and the payee.
    EXPECT_EQ(lines[row].rfind("     Caf\xC3\xA9 \xCE\xA9mega", 0), 0u) << lines[row];
}

TEST(Export, RtfHasPositionedFramesAndEscapes) {
    TempDir dir;
    TExportReport r;
    std::string rtf = ReadText(r.Export(TExportFormat::RTF, dir, "report.rtf"));
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u);
    // RTF measures in twips, 1440 to the inch: 8.5 inches are 12240, 11 inches are 15840 and the
    // margin of half an inch is 720.
    EXPECT_NE(rtf.find("\\paperw12240\\paperh15840\\margl720\\margr720\\margt720\\margb720"), std::string::npos);
    EXPECT_NE(rtf.find("Caf\\'e9 \\u937?mega"), std::string::npos);
    EXPECT_NE(rtf.find("{\\pard\\phpg\\pvpg\\posx720\\posy720"), std::string::npos);  // the heading at the margins
    std::string script = dir.File("check.py");
    // Walks through the file and counts braces. A backslash takes the next character with it, so
    // escaped braces do not count. The outer group may close only at the last character or the one
    // before it. Decoding as ASCII raises on any byte above 127 that was not escaped.
    testsupport::WriteFileText(script,
        "import sys, re\n"
        "data = open(sys.argv[1], 'rb').read().decode('ascii')\n"
        "depth = 0\n"
        "i = 0\n"
        "while i < len(data):\n"
        "    c = data[i]\n"
        "    if c == '\\\\': i += 2; continue\n"
        "    if c == '{': depth += 1\n"
        "    if c == '}':\n"
        "        depth -= 1\n"
        "        assert depth >= 0 or i == len(data) - 1\n"
        "    if depth == 0 and i < len(data) - 2: raise SystemExit('group closed early at %d' % i)\n"
        "    i += 1\n"
        "assert depth == 0, depth\n"
        "print(len(re.findall(r'\\\\page\\b', data)), len(re.findall(r'\\\\pard\\\\phpg', data)))\n");
    auto out = RunCommand(Tool(Python() + " " + ShellQuote(script) + " " + ShellQuote(dir.File("report.rtf"))));
    ASSERT_EQ(out.exitCode, 0) << out.output;
    // Each text item on the two pages should have one positioned paragraph, so the expected count
    // is taken from the pages themselves. The single page break stands between the two pages.
    size_t texts = 0;
    for (int p = 1; p <= 2; ++p)
        for (const auto& item : r.rep.QRPrinter()->Page(p).Items) texts += item.Kind == TItemKind::Text;
    EXPECT_EQ(out.output, "1 " + std::to_string(texts) + "\n");
}

TEST(Export, AnExistingFileIsReplacedAndAnUnwritablePathRaises) {
    TempDir dir;
    TExportReport r;
    // The old file is much longer than the new one, so a file written over without being cut would
    // still end in x. The check works because no text on the report's pages contains an x.
    testsupport::WriteFileText(dir.File("old.csv"), std::string(100000, 'x'));
    r.Export(TExportFormat::CSV, dir, "old.csv");
    EXPECT_EQ(ReadText(dir.File("old.csv")).find('x'), std::string::npos);
    for (TExportFormat format : {TExportFormat::XML, TExportFormat::XLS, TExportFormat::CSV, TExportFormat::RTF}) {
        // The filter is made outside EXPECT_THROW, so the error has to come from the export itself
        // and not from creating the filter.
        auto filter = CreateExportFilter(format, dir.File("missing/folder/out"));
        EXPECT_THROW(r.rep.QRPrinter()->ExportToFilter(*filter), rtl::EFCreateError);
    }
}

// An export that fails part way (a full disk, a failing sync or rename) keeps
// the file it was to replace whole, and leaves nothing beside it.
TEST(Export, AFailedExportKeepsTheOldFile) {
    TempDir dir;
    TExportReport r;
    const std::string old(5000, 'k');
    const TExportFormat formats[] = {TExportFormat::PDF, TExportFormat::XML, TExportFormat::XLS, TExportFormat::HTML,
                                     TExportFormat::CSV, TExportFormat::Text, TExportFormat::RTF};
    const os::TFaultOp faults[] = {os::TFaultOp::Write, os::TFaultOp::Sync, os::TFaultOp::Rename};
    for (TExportFormat format : formats)
        for (os::TFaultOp fault : faults) {
            testsupport::WriteFileText(dir.File("out"), old);
            {
                // The inner braces end the fault scope before the file and the folder are checked.
                // The filter is declared after the scope, so it is destroyed first, while the
                // fault system is still in place.
                os::TFaultFileSystemScope fs;
                fs->FailNth(fault, 1);
                auto filter = CreateExportFilter(format, dir.File("out"));
                EXPECT_THROW(r.rep.QRPrinter()->ExportToFilter(*filter), rtl::EFCreateError)
                    << static_cast<int>(format) << "/" << static_cast<int>(fault);
            }
            EXPECT_EQ(ReadText(dir.File("out")), old) << static_cast<int>(format) << "/" << static_cast<int>(fault);
            std::vector<os::TFolderEntry> entries;
            ASSERT_TRUE(os::FileSystem().ListFolder(dir.Path(), entries));
            // The only entry allowed is the old file itself; a temporary file left behind would
            // make two.
            EXPECT_EQ(entries.size(), 1u) << static_cast<int>(format) << "/" << static_cast<int>(fault);
        }
}

TEST(ExportFilterLibrary, ComponentsRegisterInOrderWhileTheyExist) {
    // The library has to be empty here, so no component may outlive another test in the same
    // program.
    EXPECT_TRUE(ExportFilterLibrary().empty());
    {
        const TExportFormat order[] = {TExportFormat::PDF, TExportFormat::XML, TExportFormat::XLS, TExportFormat::HTML,
                                       TExportFormat::WMF, TExportFormat::CSV, TExportFormat::Text, TExportFormat::RTF};
        std::vector<std::unique_ptr<TQRExportFilterComponent>> components;
        // A component enters the library when it is constructed, so the library follows the order
        // of this list and index 3 is HTML. When the vector goes at the end of the block, the
        // components take themselves out again.
        for (TExportFormat f : order) components.push_back(std::make_unique<TQRExportFilterComponent>(f));
        ASSERT_EQ(ExportFilterLibrary().size(), 8u);
        EXPECT_EQ(ExportFilterLibrary()[3]->Format(), TExportFormat::HTML);
        TempDir dir;
        TExportReport r;
        // The fourth type writes HTML whatever the extension says.
        auto filter = ExportFilterLibrary()[3]->CreateFilter(dir.File("report.pdf"));
        r.rep.QRPrinter()->ExportToFilter(*filter);
        EXPECT_EQ(ReadText(dir.File("report.pdf")).rfind("<!DOCTYPE html>", 0), 0u);
    }
    EXPECT_TRUE(ExportFilterLibrary().empty());
}

// Gives the bytes as pairs of hex digits with blanks between them. The loop variable is unsigned
// because a signed char such as 0xD7 would be negative and c >> 4 would index before the digits.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// These layouts are fixed byte for byte, lowest byte first. The placeable header's box is Letter
// size, 1224 / 144 = 8.5 and 1584 / 144 = 11 inches. Its checksum runs CDD7 xor 9AC6 = 5711, xor
// 04C8 = 53D9, xor 0630 = 55E9, xor 0090 = 5579, stored as 79 55.
TEST(RecordLayouts, MetafileHeaders) {
    // Placeable header: key, handle, box 0 0 1224 1584, 144 units per inch,
    // reserved, checksum = XOR of the ten words.
    EXPECT_EQ(Hex(wmf::PlaceableHeader(0, 0, 1224, 1584, 144)),
              "D7 CD C6 9A 00 00 00 00 00 00 C8 04 30 06 90 00 00 00 00 00 79 55");
    // The size 0x12345 needs 32 bits and is written low word first, 45 23 01 00, which shows that
    // its upper half is not lost.
    EXPECT_EQ(Hex(wmf::MetaHeader(0x12345, 2, 0x40)), "01 00 09 00 00 03 45 23 01 00 02 00 40 00 00 00 00 00");
    // A record's size counts 16-bit words and includes its own head: 3 words for size and function
    // plus 2 for the four parameter bytes give 5. The string is built with an explicit length
    // because it contains zero bytes, at the first of which it would otherwise end.
    EXPECT_EQ(Hex(wmf::Record(0x0214, std::string("\x10\x00\x20\x00", 4))), "05 00 00 00 14 02 10 00 20 00");
}

TEST(RecordLayouts, WorkbookRecords) {
    // Each record starts with its number and the length of what follows, two bytes each, so the
    // length leaves out these four bytes. In this record 10 00 appears twice: first as the length
    // 16, then as the argument.
    EXPECT_EQ(Hex(biff::Bof(0x0010)), "09 08 10 00 00 06 10 00 BB 0D CC 07 00 00 00 00 06 00 00 00");
    // The length 0E is 14: two bytes each for row, column and cell format, and eight for the
    // double. The value 1.5 is 3FF8 followed by zeros, so it ends in F8 3F.
    EXPECT_EQ(Hex(biff::Number(1, 2, 15, 1.5)), "03 02 0E 00 01 00 02 00 0F 00 00 00 00 00 00 00 F8 3F");
    // The length 0D is 13: six bytes for row, column and format, two for the character count, one
    // flag for 16-bit characters and two for each of the two characters.
    EXPECT_EQ(Hex(biff::Label(0, 1, 15, u"A\u03A9")), "04 02 0D 00 00 00 01 00 0F 00 02 00 01 41 00 A9 03");
    // A sheet name has a one-byte character count, where a label has two. Even a plain ASCII
    // letter is written as 16 bits, 53 00.
    EXPECT_EQ(Hex(biff::BoundSheet(0x1234, u"S")), "85 00 0A 00 34 12 00 00 00 00 01 01 53 00");
    // A text longer than a cell holds is cut without splitting a surrogate pair.
    std::u16string longText(3999, u'a');
    longText += u"\U0001F600";
    std::string label = biff::Label(0, 0, 15, longText);
    // The text has 3999 + 2 = 4001 units, and the emoji is dropped as a whole. The 4 bytes are the
    // record head, the 9 are row, column, format, count and flag, and each remaining unit takes
    // two bytes, which makes 8011.
    EXPECT_EQ(label.size(), 4u + 9u + 2u * 3999u);
}

}  // namespace
