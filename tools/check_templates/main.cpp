// check_templates <folder>: writes the stock check templates as template
// files into the folder (app/output/templates holds the ones the data folder
// loads). Run it again after changing the stock templates' layout.
#include <cstdio>
#include <fstream>
#include <string>

#include "app/output/StockCheckTemplates.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_templates <folder>\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    for (const auto& [name, bytes] : penwick::MakeStockCheckTemplates()) {
        const std::string path = folder + penwick::StockTemplateFileName(name);
        std::ofstream out(path, std::ios::binary);
        out << bytes;
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
