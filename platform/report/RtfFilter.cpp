/*
 * Writes the pages of a report as one RTF document in which each text item is a paragraph framed
 * at its absolute place on the page; other kinds of item are left out. AddPage appends to body_
 * and, as it goes, collects the fonts and colours it meets in fonts_ and colors_. Finish must come
 * after the last page, since the header tables it writes ahead of the body are complete only then.
 */
#include <cmath>
#include <cstdio>

#include "platform/report/ExportFilters.h"

namespace report {

namespace {

// An inch is 1440 twips or 2540 hundredths of a millimetre, so a width of 21000 becomes 11906.
int Twips(int32_t hundredths) { return static_cast<int>(std::lround(hundredths * 1440.0 / 2540.0)); }
int TwipsMm(double mm) { return static_cast<int>(std::lround(mm * 1440.0 / 25.4)); }

std::string RtfText(const std::string& text) {
    std::string out;
    for (char32_t c : Utf8ToCodePoints(text)) {
        if (c == '\\' || c == '{' || c == '}') { out += '\\'; out += static_cast<char>(c); continue; }
        if (c == '\t') { out += "\\tab "; continue; }
        if (c >= 0x20 && c < 0x80) { out += static_cast<char>(c); continue; }
        // Control characters other than the tab are dropped; line breaks come from the item's
        // separate Lines.
        if (c < 0x20) continue;
        int b = CodePage1252(c);
        char buf[32];
        // A character with a code page byte is written as two hex digits, 233 as \'e9; a negative
        // result leads to the Unicode form below.
        if (b >= 0) {
            std::snprintf(buf, sizeof buf, "\\'%02x", b);
            out += buf;
            continue;
        }
        auto unit = [&](char32_t u) {
            // RTF takes the number as a signed 16-bit value, so 0xD83D is written as -10179. The
            // question mark is what a reader without Unicode shows instead.
            std::snprintf(buf, sizeof buf, "\\u%d?", static_cast<int>(static_cast<int16_t>(static_cast<uint16_t>(u))));
            out += buf;
        };
        // Characters above 0xFFFF need a surrogate pair: 0x1F600 leaves v = 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (c > 0xFFFF) {
            char32_t v = c - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

}  // namespace

int TQRRTFFilter::FontIndex(const std::string& family) {
    for (size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i] == family) return static_cast<int>(i);
    fonts_.push_back(family);
    return static_cast<int>(fonts_.size()) - 1;
}

// Indexes start at 1, unlike those of the fonts, because the colour table opens with an empty
// entry 0 for the default colour.
int TQRRTFFilter::ColorIndex(uint32_t color) {
    for (size_t i = 0; i < colors_.size(); ++i)
        if (colors_[i] == color) return static_cast<int>(i) + 1;
    colors_.push_back(color);
    return static_cast<int>(colors_.size());
}

void TQRRTFFilter::AddPage(const TQRPageList& page, int number) {
    if (number > 1) body_ += "\\page\n";
    for (const TDisplayItem& item : page.Items) {
        if (item.Kind != TItemKind::Text) continue;
        const TQRFont& f = item.Font;
        const char* align = item.Alignment == TAlignment::taRightJustify ? "\\qr" : item.Alignment == TAlignment::taCenter ? "\\qc" : "\\ql";
        char head[256];
        // The negative absh makes the height exact instead of a minimum. Sizes are kept at 1 twip
        // or more, as 0 would mean automatic.
        std::snprintf(head, sizeof head, "{\\pard\\phpg\\pvpg\\posx%d\\posy%d\\absw%d\\absh-%d%s\\f%d\\fs%d\\cf%d",
                      Twips(item.Rect.Left), Twips(item.Rect.Top), std::max(1, Twips(item.Rect.Width)),
                      std::max(1, Twips(item.Rect.Height)), align, FontIndex(f.Family),
                      static_cast<int>(std::lround(f.PointSize() * 2)), ColorIndex(f.Color));
        body_ += head;
        if (f.Bold) body_ += "\\b";
        if (f.Italic) body_ += "\\i";
        if (f.Underline) body_ += "\\ul";
        if (f.StrikeOut) body_ += "\\strike";
        // The space ends the last control word; without it the item's first letters would be read
        // as part of that word.
        body_ += " ";
        for (size_t i = 0; i < item.Lines.size(); ++i) body_ += (i ? "\\line " : "") + RtfText(item.Lines[i]);
        body_ += "\\par}\n";
    }
}

void TQRRTFFilter::Finish() {
    const TQRPrinter& s = Store();
    std::string doc = "{\\rtf1\\ansi\\ansicpg1252\\deff0\n{\\fonttbl";
    for (size_t i = 0; i < fonts_.size(); ++i) doc += "{\\f" + std::to_string(i) + "\\fnil " + RtfText(fonts_[i]) + ";}";
    // The header names font 0 as the default, so the table needs an entry even when no text was
    // printed.
    if (fonts_.empty()) doc += "{\\f0\\fnil Arial;}";
    doc += "}\n{\\colortbl;";
    for (uint32_t c : colors_)
        doc += "\\red" + std::to_string((c >> 16) & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) + "\\blue" +
               std::to_string(c & 0xFF) + ";";
    doc += "}\n";
    char page[200];
    std::snprintf(page, sizeof page, "\\paperw%d\\paperh%d\\margl%d\\margr%d\\margt%d\\margb%d%s\n", Twips(s.PageWidth),
                  Twips(s.PageHeight), TwipsMm(s.LeftMargin), TwipsMm(s.RightMargin), TwipsMm(s.TopMargin),
                  TwipsMm(s.BottomMargin), s.PageWidth > s.PageHeight ? "\\landscape" : "");
    doc += page;
    doc += body_ + "}\n";
    WriteFile(FileName(), doc);
}

}  // namespace report
