// Prints the statement file's record layout as the program has it, one line
// a field ("Name 5 20"), after the record's size ("size 48"): what
// records_test.py holds the Python tests' codec to.

#include <cstdio>

#include "statement/Schema.h"

int main() {
    using namespace statement;
    const struct {
        const char* name;
        RecordField field;
    } fields[] = {{"Number", kNumberField}, {"NameLength", kNameLengthField},   {"Name", kNameField},
                  {"Grade", kGradeField},   {"Coefficient", kCoefficientField}, {"Accrued", kAccruedField}};
    static_assert(std::size(fields) == kRecordFields.size(), "every field of the record is printed");
    std::printf("size %zu\n", kRecordSize);
    for (const auto& f : fields) std::printf("%s %zu %zu\n", f.name, f.field.offset, f.field.size);
    return 0;
}
