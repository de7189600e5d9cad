// The edit-point finder's low-pass tables: their design (run at build time by the table
// generator, and by the tests) and the tables the generator wrote (linked into the library).
#pragma once
#include <vector>

#include "timemod/EditPoint.h"

// One designed table: the unique coefficients (coef[k] weights taps k and order - k) and its
// design record with the DC gain the fit reached.
struct DesignedLowPassTable {
    LowPassDesign design;
    std::vector<double> coef;
};

// Number of rate classes; tables are indexed 0 .. count - 1 in rising rate-class order
// (22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 Hz).
int LowPassDesignCount();
// Designs table `index` from its constants (a few million floating-point operations).
DesignedLowPassTable DesignLowPassTable(int index);

// A table as the generator wrote it, in the same index order.
struct BuiltLowPassTable {
    LowPassDesign design;
    const double* coef;
    int coefCount;
};
extern const BuiltLowPassTable kBuiltLowPassTables[];
extern const int kBuiltLowPassTableCount;
