// Drop files as hosts write them, for the tests of the door.
#pragma once

#include <map>
#include <string>

namespace tolvane::testing {

struct DropFileShape {
    int lines = 52;          // 52, 31, or 31 written and 21 blank ones
    bool blankLongLines = false;
    const char* lineEnd = "\r\n";
    bool finalLineEnd = true;
};

// A DOOR.SYS of a caller at level 20, 45 minutes left, 4 files (200 Kbytes)
// up and 30 files (1500 Kbytes) down: one whom the sample TOLVANE.INI lowers.
inline std::string DoorSysText(const std::map<int, std::string>& changed = {}, DropFileShape shape = {}) {
    std::map<int, std::string> lines = {
        {1, "COM0:"},   {2, "38400"},    {3, "8"},        {4, "1"},         {5, "N"},          {6, "Y"},
        {7, "Y"},       {8, "Y"},        {9, "Lund"},     {10, "Dora Door"}, {11, "555-0100"}, {12, "555-0101"},
        {13, "secret"}, {14, "20"},      {15, "20"},      {16, "12"},       {17, "01/01/26"},  {18, "2700"},
        {19, "45"},     {20, "GR"},      {21, "25"},      {22, "N"},        {23, ""},          {24, "7"},
        {25, "12/31/99"}, {26, "42"},    {27, "Z"},       {28, "4"},        {29, "30"},        {30, "0"},
        {31, "9999"},   {32, "01/01/26"}, {33, "C:\\"},   {34, "C:\\"},     {35, "Sysop"},     {36, "Doorie"},
        {37, "00:00"},  {38, "Y"},       {39, "N"},       {40, "Y"},        {41, "7"},         {42, "10"},
        {43, "01/01/26"}, {44, "00:00"}, {45, "00:00"},   {46, "0"},        {47, "0"},         {48, "200"},
        {49, "1500"},   {50, ""},        {51, "0"},       {52, "0"}};
    for (const auto& [line, text] : changed) lines[line] = text;
    const int written = shape.blankLongLines ? 52 : shape.lines;
    std::string text;
    for (int line = 1; line <= written; ++line) {
        if (line > 1) text += shape.lineEnd;
        text += shape.blankLongLines && line > 31 ? "" : lines[line];
    }
    if (shape.finalLineEnd) text += shape.lineEnd;
    return text;
}

// The DOOR.SYS one open-source host writes: 52 lines, CR LF, its constants
// in lines 18, 19, 28 to 31 and 42, and only 48 and 49 the caller's own.
inline std::string ConstantsDoorSysText() {
    return DoorSysText({{15, "30"}, {18, "15360"}, {19, "256"}, {28, "0"}, {29, "0"}, {30, "0"}, {31, "999999"},
                        {42, "256"}, {48, "200"}, {49, "1500"}});
}

inline std::string Door32SysText(const std::string& commType, const std::string& handle, int level = 20,
                                 int minutes = 45, int node = 1) {
    return commType + "\r\n" + handle + "\r\n38400\r\nSome BBS 1.0\r\n7\r\nDora Door\r\nDoorie\r\n" +
           std::to_string(level) + "\r\n" + std::to_string(minutes) + "\r\n1\r\n" + std::to_string(node) + "\r\n";
}

inline std::string ChainTxtText(const std::string& secondsLeft = "2725.78") {
    std::string text;
    const std::map<int, std::string> lines = {{1, "7"},     {2, "Doorie"}, {3, "Dora Door"}, {11, "20"},
                                              {16, secondsLeft}, {26, "200"}, {27, "4"},     {28, "1500"},
                                              {29, "30"},   {32, "0"}};
    for (int line = 1; line <= 32; ++line) {
        const auto it = lines.find(line);
        text += (it == lines.end() ? "x" : it->second) + "\n";
    }
    return text;
}

}  // namespace tolvane::testing
