// dblbridge-office: writes an Excel workbook or add-in with a VBA project
// made from module files, without Office.
//
// usage: dblbridge-office --parts DIR --project NAME --id {GUID} --time SECONDS
//                         --out FILE (--module FILE.bas | --class FILE.cls)...
//
// DIR holds the package's XML parts ([Content_Types].xml, _rels/, docProps/,
// xl/...); the VBA project goes in as xl/vbaProject.bin. Its document
// modules are the codeName attributes of xl/workbook.xml and of each
// xl/worksheets/*.xml; the other modules come from the files, in the order
// given. Every entry of the zip has the time SECONDS (since 1970, UTC).
#include "workbook_files.h"

#include <iostream>
#include <stdexcept>

int main(int argc, char **argv) {
  try {
    const office::WorkbookFile file = office::readWorkbookFile({argv + 1, argv + argc});
    office::writeWorkbookFile(file, office::projectStreams(file.project));
    return 0;
  } catch (const std::exception &e) {
    std::cerr << "dblbridge-office: " << e.what() << "\n";
    return 1;
  }
}
