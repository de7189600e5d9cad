// Build-time generator of the low-pass tables: designs every table and writes them as a C++
// source file (the path given as the only argument).  Every double is written as a hexadecimal
// floating-point literal, so the compiled tables hold exactly the bits the design produced.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ReplacingFile.h"
#include "timemod/design/LowPassDesign.h"

namespace {

std::string Hex(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    // Through the one temporary-name-and-rename helper: a build stopped half way leaves no
    // half-written source behind.
    platform::ReplacingFile output(path);
    if (output.Open() != 0) {
        std::perror(path.c_str());
        return 1;
    }
    const std::string& temporary = output.WritePath();
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr) {
        std::perror(temporary.c_str());
        return 1;
    }
    std::fprintf(f, "// Generated at build time by MakeLowPassTables from LowPassDesign.cpp; do not edit.\n");
    std::fprintf(f, "#include \"timemod/design/LowPassDesign.h\"\n\nnamespace {\n\n");
    const int count = LowPassDesignCount();
    std::vector<DesignedLowPassTable> tables;
    for (int i = 0; i < count; ++i) tables.push_back(DesignLowPassTable(i));
    for (int i = 0; i < count; ++i) {
        const DesignedLowPassTable& t = tables[size_t(i)];
        std::fprintf(f, "// %d taps at %.0f Hz\nconst double kCoef%d[] = {\n", t.design.taps, t.design.designRate, i);
        for (double c : t.coef) std::fprintf(f, "    %s,\n", Hex(c).c_str());
        std::fprintf(f, "};\n\n");
    }
    std::fprintf(f, "}  // namespace\n\nconst BuiltLowPassTable kBuiltLowPassTables[] = {\n");
    for (int i = 0; i < count; ++i) {
        const DesignedLowPassTable& t = tables[size_t(i)];
        const LowPassDesign& d = t.design;
        std::fprintf(f, "    {{%d, %d, %d, %s, %s, %s, %s, %s}, kCoef%d, %d},\n", d.rateClass, d.taps, d.decimation,
                     Hex(d.designRate).c_str(), Hex(d.f3dB).c_str(), Hex(d.f6dB).c_str(), Hex(d.f20dB).c_str(),
                     Hex(d.dcGain).c_str(), i, int(t.coef.size()));
    }
    std::fprintf(f, "};\nconst int kBuiltLowPassTableCount = %d;\n", count);
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok || output.Commit() != 0) {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}
