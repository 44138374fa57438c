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

// The drop files WWIV 5.9 wrote for its caller TESTER (real name Test
// Caller, SL 30, 28 minutes left) on node 1, byte for byte: DOOR.SYS with
// `COM1` and LF line ends, DOOR32.SYS with its line 9 in seconds, CHAIN.TXT
// with one CR LF line, DORINFO1.DEF with a blank last name.
inline std::string WwivDoorSysText() {
    return "COM1\n" "38400\n" "8\n" "1\n" "38400\n" "Y\n" "N\n" "N\n" "N\n" "Test Caller\n" "Loopback, CA\n"
           "555-555-5555\n" "Test Caller\n" "X\n" "30\n" "1\n" "Never.\n" "1680\n" "28\n" "GR\n" "25\n" "N\n" "1,2,3\n"
           "0\n" "12/31/99\n" "2\n" "Y\n" "1\n" "10\n" "0\n" "0\n" "01/02/70\n" "/work/hosts/wwiv/bbs/data\n"
           "/work/hosts/wwiv/bbs/gfiles\n" "The New Sysop\n" "TESTER\n" "00:01\n" "Y\n" "N\n" "N\n" "7\n" "0\n"
           "Never.\n" "22:38\n" "00:01\n" "99\n" "0\n" "100\n" "2000\n" "\n" "1\n" "0\n";
}

inline std::string WwivDoor32SysText() {
    return "0\n" "4\n" "38400\n" "WWIV 5.9.0\n" "2\n" "Test Caller\n" "TESTER\n" "30\n" "1680\n" "1\n" "1\n";
}

inline std::string WwivChainTxtText() {
    return "2\n" "TESTER\n" "Test Caller\n" "\n" "57\n" "M\n" "    100.00\n" "Never.\n" "80\n" "25\n" "30\n" "0\n"
           "0\n" "1\n" "1\n" "    1795.00\n" "/work/hosts/wwiv/bbs/gfiles\n" "/work/hosts/wwiv/bbs/data\n"
           "inst-001.log\n" "38400\r\n" "1\n" "My WWIV BBS\n" "The New Sysop\n" "81528\n" "5\n" "100\n" "1\n" "2000\n"
           "10\n" "8N1\n" "38400\n" "0\n" "N\n" "N\n" "N\n" "0\n" "0\n";
}

inline std::string WwivDorInfoText() {
    return "My WWIV BBS\r\n" "The New Sysop\r\n" "\r\n" "COM1\r\n" "38400 BAUD,N,8,1\r\n" "0\r\n" "TESTER\r\n" "\r\n"
           "Loopback, CA\r\n" "1\r\n" "30\r\n" "28\r\n";
}

// A DORINFOn.DEF of 13 lines: first and last name in lines 7 and 8, the
// level in 11, the minutes left in 12.
inline std::string DorInfoText(const std::string& first, const std::string& last, int level = 20, int minutes = 45) {
    return "Some BBS\r\nSid\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n" + first + "\r\n" + last +
           "\r\nLund\r\n1\r\n" + std::to_string(level) + "\r\n" + std::to_string(minutes) + "\r\n-1\r\n";
}

}  // namespace tolvane::testing
