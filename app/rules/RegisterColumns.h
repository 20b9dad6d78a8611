#pragma once
// The register grid's column entries ("Field\tWidth\tTitle\tF"): the nine
// default columns, the titles the settings dialog offers, the entry a newly
// ticked title gets, and the dialog's column list built from the grid's and
// turned back into one. Pure.
#include <string>
#include <vector>

namespace penwick {

// The nine default columns, in order.
const std::vector<std::string>& DefaultRegisterColumns();
// The titles the settings dialog offers, in the order it adds the unticked ones.
const std::vector<std::string>& OfferedColumnTitles();
// The entry of a title newly ticked in the settings dialog; "" for a title it does not know.
std::string DefaultColumnEntry(const std::string& title);

struct TColumnChoice {
    std::string Title;
    bool Ticked = false;
    bool operator==(const TColumnChoice&) const = default;
};

// The dialog's list: the grid's titles ticked, in display order, then every
// offered title not among them, unticked.
std::vector<TColumnChoice> ColumnChoices(const std::vector<std::string>& gridColumns);
// The grid's new list: for each ticked title in list order the grid's current
// entry with that title (its width kept), else the title's default entry;
// unknown titles are skipped.
std::vector<std::string> ChosenColumns(const std::vector<TColumnChoice>& choices,
                                       const std::vector<std::string>& gridColumns);

}  // namespace penwick
