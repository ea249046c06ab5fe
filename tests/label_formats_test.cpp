// Label texts byte for byte, the shortening and escaping of their fields, the
// quantity text and the UUIDs.
#include "labels/label_formats.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <regex>
#include <set>

#include "build_settings.h"

namespace orv::labels {
namespace {

// A fixed id lets whole labels be compared byte for byte. It is 36 characters long, and
// LinkIsTheWebAppQrRoute counts on that length when it cuts the end off a link.
const std::string kUuid = "0f8e2d1c-3b4a-4c5d-9e6f-7a8b9c0d1e2f";

// Works out the expected link from the build setting without calling labelLink, so the ZPL tests
// hold for whichever base URL is configured. Trailing slashes are dropped first, which leaves
// exactly one slash before "qr".
std::string link() {
  std::string base = build::kDefaultBaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/qr/" + kUuid;
}

// ---- box label ----------------------------------------------------------------

TEST(BoxLabel, OnlyCodeAndName) {
  // Box labels end their lines with CR LF, unlike the piece labels below. Empty supplier,
  // quantity, lot and box texts drop their lines, but LEFT and the CENTER after it stay even with
  // nothing between them.
  EXPECT_EQ(generateCPCL("MAT-1", "Cable", "", "", "", "", ""),
            "! 0 200 200 610 1\r\n"
            "PAGE-WIDTH 780\r\n"
            "CENTER\r\n"
            "TEXT 7 0 0 20 MAT-1\r\n"
            "TEXT 4 0 0 70 Cable\r\n"
            "LEFT\r\n"
            "CENTER\r\n"
            "BARCODE QR 0 320 M 2 U 6\r\n"
            "MA,MAT-1\r\n"
            "ENDQR\r\n"
            "PRINT\r\n");
}

TEST(BoxLabel, EveryFieldWrittenAsGivenWithoutEscaping) {
  // The quantity is a text here, so "12.5" is printed unrounded, while the piece labels take a
  // double and round it. The last argument holds a single backslash once C++ has read the literal.
  EXPECT_EQ(generateCPCL("KBL-0042", "H07V-K 1x2,5 mm² Siyah", "Öztürk Kablo A.Ş.", "12.5", "m",
                         "L^2024~07", "3\\B"),
            "! 0 200 200 610 1\r\n"
            "PAGE-WIDTH 780\r\n"
            "CENTER\r\n"
            "TEXT 7 0 0 20 KBL-0042\r\n"
            "TEXT 4 0 0 70 H07V-K 1x2,5 mm² Siyah\r\n"
            "TEXT 4 0 0 120 Supplier: Öztürk Kablo A.Ş.\r\n"
            "LEFT\r\n"
            "TEXT 4 0 20 180 Qty: 12.5 m\r\n"
            "TEXT 4 0 20 220 Lot: L^2024~07\r\n"
            "TEXT 4 0 20 260 Box: 3\\B\r\n"
            "CENTER\r\n"
            "BARCODE QR 0 320 M 2 U 6\r\n"
            "MA,KBL-0042\r\n"
            "ENDQR\r\n"
            "PRINT\r\n");
}

TEST(BoxLabel, QuantityLineKeepsAnEmptyUnitAndNameLineIsAlwaysWritten) {
  std::string label = generateCPCL("C", "", "", "5", "", "", "");
  // The searched text spans several lines, so it also proves that no supplier or lot line slipped
  // in. The blank after 70 is all that an empty name leaves, and the one after 5 is the separator
  // before the empty unit.
  EXPECT_NE(label.find("\r\nTEXT 4 0 0 70 \r\nLEFT\r\nTEXT 4 0 20 180 Qty: 5 \r\nCENTER\r\n"),
            std::string::npos)
      << label;
}

// The box name is cut without dots, unlike the piece label fields. In the last case x takes 1
// byte, twelve letters 24, the space 1 and seven more letters 14, which is exactly 40.
TEST(BoxLabel, NameCutToFortyBytes) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {std::string(45, 'n'), std::string(40, 'n')},
      {std::string(40, 'n'), std::string(40, 'n')},
      // Bytes, not letters; a limit inside a two-byte letter leaves it out.
      {std::string(39, 'a') + "Şx", std::string(39, 'a')},
      {"xÇİŞĞÜÖçışğüö ÇİŞĞÜÖçışğüö", "xÇİŞĞÜÖçışğüö ÇİŞĞÜÖç"},
  };
  for (const auto& c : cases) {
    std::string label = generateCPCL("C", c.name, "", "", "", "", "");
    // Including the line end and LEFT in the search makes a name that runs on past the limit fail,
    // not just one that is too short.
    EXPECT_NE(label.find("\r\nTEXT 4 0 0 70 " + c.shown + "\r\nLEFT\r\n"), std::string::npos)
        << c.name;
  }
}

// ---- piece labels ---------------------------------------------------------------

json::Value raw_args() {
  // materialName is an extra key: the exact comparisons in the raw-material tests would fail if it
  // reached a label.
  return {{"materialCode", "KBL-0042"},
          {"seller", "Öztürk Kablo A.Ş."},
          {"manufacturer", "Prysmian"},
          {"manufacturerLotId", "PL-77"},
          {"materialName", "not printed"}};
}

json::Value product_args() {
  return {{"productId", "PRD-9"}, {"productName", "Kablo Demeti K-12"}, {"lotId", "LOT-5"}};
}

TEST(PieceLabel, RawMaterialZplWithEveryField) {
  // The ZPL code carries the full link, while the CPCL piece label carries the bare id. Lines end
  // in a plain LF and nothing follows ^XZ. The quantity 12.6 is printed as 13.
  EXPECT_EQ(generateRawMaterialZPL(kUuid, raw_args(), "m", 12.6),
            "^XA\n"
            "^CI28\n"
            "^FO30,20^A0N,32,32^FDKBL-0042^FS\n"
            "^FO30,60^A0N,24,24^FDÖztürk Kablo A.Ş.^FS\n"
            "^FO30,92^A0N,22,22^FDPrysmian^FS\n"
            "^FO30,124^A0N,26,26^FDQty: 13 m^FS\n"
            "^FO30,158^A0N,22,22^FDLot: PL-77^FS\n"
            "^FO310,18^BQN,2,7^FDQA," +
                link() +
                "^FS\n"
                "^PQ1\n"
                "^XZ");
}

TEST(PieceLabel, RawMaterialZplWithOnlyTheCode) {
  // Missing keys and a quantity of 0 remove their whole lines, so no empty fields or bare "Qty:"
  // and "Lot:" prefixes are left behind.
  EXPECT_EQ(generateRawMaterialZPL(kUuid, {{"materialCode", "MAT-1"}}, "pcs", 0),
            "^XA\n"
            "^CI28\n"
            "^FO30,20^A0N,32,32^FDMAT-1^FS\n"
            "^FO310,18^BQN,2,7^FDQA," +
                link() + "^FS\n^PQ1\n^XZ");
}

TEST(PieceLabel, ProductZpl) {
  // The product label puts the lot above the quantity, the reverse of the raw-material label, so
  // the two layouts cannot share their line positions.
  EXPECT_EQ(generateProductZPL(kUuid, product_args(), "pcs", 3),
            "^XA\n"
            "^CI28\n"
            "^FO30,20^A0N,32,32^FDPRD-9^FS\n"
            "^FO30,60^A0N,24,24^FDKablo Demeti K-12^FS\n"
            "^FO30,92^A0N,22,22^FDLot: LOT-5^FS\n"
            "^FO30,124^A0N,26,26^FDQty: 3 pcs^FS\n"
            "^FO310,18^BQN,2,7^FDQA," +
                link() + "^FS\n^PQ1\n^XZ");
}

TEST(PieceLabel, RawMaterialCpcl) {
  // The id appears twice, once in the code and once as readable text at the bottom. ENCODING UTF-8
  // comes before the first TEXT line, and those lines carry the Turkish letters.
  EXPECT_EQ(generateRawMaterialCPCL(kUuid, raw_args(), "m", 12.6),
            "! 0 400 400 330 1\n"
            "B QR 50 20 M 2 U 6\n"
            "MA," +
                kUuid +
                "\n"
                "ENDQR\n"
                "ENCODING UTF-8\n"
                "TEXT 2 0 260 20 KBL-0042\n"
                "TEXT 2 0 260 60 Öztürk Kablo A.Ş.\n"
                "TEXT 2 0 260 100 Prysmian\n"
                "TEXT 2 0 260 140 Qty: 13 m\n"
                "TEXT 2 0 260 180 Lot: PL-77\n"
                "TEXT 2 0 40 260 " +
                kUuid +
                "\n"
                "FORM\n"
                "PRINT\n");
}

TEST(PieceLabel, ProductCpclWithoutOptionalLines) {
  // A negative quantity is treated like zero: its line is left out instead of printing -4.
  EXPECT_EQ(generateProductCPCL(kUuid, {{"productId", "PRD-9"}}, "pcs", -4),
            "! 0 400 400 330 1\nB QR 50 20 M 2 U 6\nMA," + kUuid +
                "\nENDQR\nENCODING UTF-8\n"
                "TEXT 2 0 260 20 PRD-9\n"
                "TEXT 2 0 40 260 " +
                kUuid + "\nFORM\nPRINT\n");
  // 2.5 lies halfway between two whole numbers and goes to the even one, so the label reads 2 kg.
  EXPECT_EQ(generateProductCPCL(kUuid, product_args(), "kg", 2.5),
            "! 0 400 400 330 1\nB QR 50 20 M 2 U 6\nMA," + kUuid +
                "\nENDQR\nENCODING UTF-8\n"
                "TEXT 2 0 260 20 PRD-9\n"
                "TEXT 2 0 260 60 Kablo Demeti K-12\n"
                "TEXT 2 0 260 100 Lot: LOT-5\n"
                "TEXT 2 0 260 140 Qty: 2 kg\n"
                "TEXT 2 0 40 260 " +
                kUuid + "\nFORM\nPRINT\n");
}

TEST(PieceLabel, ZplEscapesFieldsButCpclDoesNot) {
  // The same arguments feed both formats, so any difference between the results comes from
  // escaping alone. In these literals a doubled backslash is one character, and the four in the
  // expected ZPL are two.
  json::Value args = {{"materialCode", "M^1"},
                      {"seller", "A^B~C\\D"},
                      {"manufacturer", "x~y"},
                      {"manufacturerLotId", "L\\1"}};
  // The unit is escaped as well as the fields, so a caret in it cannot begin a ZPL command.
  std::string zpl = generateRawMaterialZPL(kUuid, args, "p^c", 1);
  EXPECT_NE(zpl.find("^FDM\\^1^FS\n"), std::string::npos) << zpl;
  EXPECT_NE(zpl.find("^FO30,60^A0N,24,24^FDA\\^B\\~C\\\\D^FS\n"), std::string::npos) << zpl;
  EXPECT_NE(zpl.find("^FDx\\~y^FS\n"), std::string::npos) << zpl;
  EXPECT_NE(zpl.find("^FDQty: 1 p\\^c^FS\n"), std::string::npos) << zpl;
  EXPECT_NE(zpl.find("^FDLot: L\\\\1^FS\n"), std::string::npos) << zpl;

  std::string cpcl = generateRawMaterialCPCL(kUuid, args, "p^c", 1);
  EXPECT_NE(cpcl.find("TEXT 2 0 260 20 M^1\nTEXT 2 0 260 60 A^B~C\\D\nTEXT 2 0 260 100 x~y\n"
                      "TEXT 2 0 260 140 Qty: 1 p^c\nTEXT 2 0 260 180 Lot: L\\1\n"),
            std::string::npos)
      << cpcl;
}

// Texts come from the backend: a line break in one must not end its CPCL
// command and start another (here, an extra PRINT of the label).
TEST(CpclText, LineBreaksInTextsStayOnTheirCommandLine) {
  const std::string evil = "Kablo\r\nPRINT\r\nX";
  // CR and LF each become one space, so a CR LF pair leaves two. The quantity line shows this too:
  // "1\r", the separator and "m\n" give "1", two spaces, "m" and a last space. The code is cleaned
  // in the QR data line as well as in its text line.
  const std::string box = generateCPCL("C\nPRINT", evil, evil, "1\r", "m\n", evil, evil);
  EXPECT_EQ(box,
            "! 0 200 200 610 1\r\nPAGE-WIDTH 780\r\nCENTER\r\n"
            "TEXT 7 0 0 20 C PRINT\r\n"
            "TEXT 4 0 0 70 Kablo  PRINT  X\r\n"
            "TEXT 4 0 0 120 Supplier: Kablo  PRINT  X\r\n"
            "LEFT\r\n"
            "TEXT 4 0 20 180 Qty: 1  m \r\n"
            "TEXT 4 0 20 220 Lot: Kablo  PRINT  X\r\n"
            "TEXT 4 0 20 260 Box: Kablo  PRINT  X\r\n"
            "CENTER\r\nBARCODE QR 0 320 M 2 U 6\r\nMA,C PRINT\r\nENDQR\r\nPRINT\r\n");
  // Piece labels need the same treatment for every field and for the unit, with a lone CR replaced
  // just like a lone LF.
  const json::Value args = {{"materialCode", "M\nPRINT"},
                            {"seller", "S\rFORM"},
                            {"manufacturer", "a\nb"},
                            {"manufacturerLotId", "L\n1"}};
  EXPECT_EQ(generateRawMaterialCPCL(kUuid, args, "k\ng", 2),
            "! 0 400 400 330 1\nB QR 50 20 M 2 U 6\nMA," + kUuid +
                "\nENDQR\nENCODING UTF-8\n"
                "TEXT 2 0 260 20 M PRINT\n"
                "TEXT 2 0 260 60 S FORM\n"
                "TEXT 2 0 260 100 a b\n"
                "TEXT 2 0 260 140 Qty: 2 k g\n"
                "TEXT 2 0 260 180 Lot: L 1\n"
                "TEXT 2 0 40 260 " +
                kUuid + "\nFORM\nPRINT\n");
  EXPECT_EQ(cpclText("Çelik\tlevha"), "Çelik\tlevha") << "only line breaks change";
}

// Field text of the first ZPL line after "^FO30,<y>", or "(none)".
std::string zpl_field(const std::string& zpl, const std::string& y) {
  // The closing caret makes the whole number match, so a y of "12" would not find the line at 124.
  std::string start = "^FO30," + y + "^";
  auto at = zpl.find(start);
  if (at == std::string::npos) return "(none)";
  auto fd = zpl.find("^FD", at) + 3;
  // The text ends at the first ^FS after the field start, so test values must not contain that
  // sequence themselves, even escaped.
  return zpl.substr(fd, zpl.find("^FS", fd) - fd);
}

// The code may take 30 bytes and the other fields 28. A longer text keeps the limit minus 3 bytes
// and gains three dots, so 31 bytes become 27 plus dots. The "Lot: " prefix is not counted.
TEST(PieceLabel, FieldsShortenedByBytesBeforeEscaping) {
  const std::string c = "Ç";  // two bytes
  struct Case {
    const char* key;
    std::string value;
    const char* y;  // line of the raw-material ZPL label
    std::string shown;
  } cases[] = {
      {"materialCode", std::string(30, 'c'), "20", std::string(30, 'c')},
      {"materialCode", std::string(31, 'c'), "20", std::string(27, 'c') + "..."},
      {"seller", std::string(28, 's'), "60", std::string(28, 's')},
      {"seller", std::string(29, 's'), "60", std::string(25, 's') + "..."},
      {"manufacturer", std::string(29, 'm'), "92", std::string(25, 'm') + "..."},
      {"manufacturerLotId", std::string(29, 'l'), "158", "Lot: " + std::string(25, 'l') + "..."},
      // 15 two-byte letters are 30 bytes: cut after 25 bytes, mid-letter.
      {"seller", c + c + c + c + c + c + c + c + c + c + c + c + c + c + c, "60",
       c + c + c + c + c + c + c + c + c + c + c + c + "..."},
      // Escaping after shortening: the field may then be longer than 28 bytes.
      {"seller", std::string(29, '^'), "60",
       [] {
         // Twenty-five carets survive the cut and each gains a backslash, so the field ends up 53
         // bytes long with its dots. Escaping first would have cut the text after far fewer
         // carets.
         std::string s;
         for (int i = 0; i < 25; ++i) s += "\\^";
         return s + "...";
       }()},
  };
  for (const auto& k : cases) {
    json::Value args = {{"materialCode", "M"}};
    // Overwrites the placeholder code when the case is about materialCode, and otherwise adds one
    // field beside it. Each field is found at its own y although the lines above it are missing,
    // so the positions do not move up.
    args[k.key] = k.value;
    EXPECT_EQ(zpl_field(generateRawMaterialZPL(kUuid, args, "pcs", 0), k.y), k.shown) << k.key;
  }

  // Every value is one byte over its limit, which shows that the CPCL product label shortens by
  // the same rules as ZPL.
  json::Value product = {{"productId", std::string(31, 'p')},
                         {"productName", std::string(29, 'n')},
                         {"lotId", std::string(29, 'l')}};
  std::string cpcl = generateProductCPCL(kUuid, product, "pcs", 0);
  EXPECT_NE(cpcl.find("TEXT 2 0 260 20 " + std::string(27, 'p') + "...\n" + "TEXT 2 0 260 60 " +
                      std::string(25, 'n') + "...\n" +
                      "TEXT 2 0 260 100 Lot: " + std::string(25, 'l') + "...\n"),
            std::string::npos)
      << cpcl;
}

TEST(PieceLabel, OnlyNonEmptyTextValuesCount) {
  // Numbers, nulls, lists and empty texts all print as nothing.
  json::Value args = {{"materialCode", 42},
                      {"seller", ""},
                      {"manufacturer", nullptr},
                      {"manufacturerLotId", json::Value::array({"L"})}};
  // The code line is written even when its value is unusable, leaving an empty field, while the
  // other lines disappear.
  EXPECT_EQ(
      generateRawMaterialZPL(kUuid, args, "pcs", 0),
      "^XA\n^CI28\n^FO30,20^A0N,32,32^FD^FS\n^FO310,18^BQN,2,7^FDQA," + link() + "^FS\n^PQ1\n^XZ");
  // Arguments that are not an object behave like an empty object instead of raising an error.
  EXPECT_EQ(generateRawMaterialZPL(kUuid, json::Value("not an object"), "pcs", 0),
            generateRawMaterialZPL(kUuid, json::Value::object(), "pcs", 0));
}

TEST(PieceLabel, QuantityLineOnlyAboveZero) {
  for (double q : {0.0, -0.0, -1.0, -0.4}) {
    EXPECT_EQ(generateRawMaterialZPL(kUuid, raw_args(), "m", q).find("Qty:"), std::string::npos)
        << q;
    EXPECT_EQ(generateProductCPCL(kUuid, product_args(), "m", q).find("Qty:"), std::string::npos)
        << q;
  }
  // The check looks at the quantity before rounding: 0.2 is above zero, so the line is printed
  // although its number rounds to 0.
  EXPECT_NE(generateRawMaterialZPL(kUuid, raw_args(), "m", 0.2).find("^FDQty: 0 m^FS"),
            std::string::npos);
}

TEST(PieceLabel, Endings) {
  for (const auto& zpl : {generateRawMaterialZPL(kUuid, raw_args(), "m", 1),
                          generateProductZPL(kUuid, product_args(), "m", 1)}) {
    // The length must be checked with ASSERT, because on a shorter text the subtraction below
    // would wrap around and substr would throw.
    ASSERT_GE(zpl.size(), 9u);
    EXPECT_EQ(zpl.substr(zpl.size() - 9), "\n^PQ1\n^XZ");
  }
  for (const auto& cpcl : {generateRawMaterialCPCL(kUuid, raw_args(), "m", 1),
                           generateProductCPCL(kUuid, product_args(), "m", 1)}) {
    ASSERT_GE(cpcl.size(), 12u);
    EXPECT_EQ(cpcl.substr(cpcl.size() - 12), "\nFORM\nPRINT\n");
  }
}

TEST(PieceLabel, LinkIsTheWebAppQrRoute) {
  std::string l = labelLink(kUuid);
  EXPECT_EQ(l.rfind("https://", 0), 0u) << l;
  // 40 is the four characters of "/qr/" plus the 36 of the id.
  EXPECT_EQ(l.substr(l.size() - 40), "/qr/" + kUuid);
  EXPECT_EQ(l.find("//qr/"), std::string::npos) << l;
}

// ---- helpers -------------------------------------------------------------------------

TEST(ZplEscape, Table) {
  // Both members are std::string because the last case has a zero byte inside, where a plain C
  // string would stop after the "a".
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"^", "\\^"},
      {"~", "\\~"},
      {"\\", "\\\\"},
      {"A^B~C\\D", "A\\^B\\~C\\\\D"},
      {"\\^", "\\\\\\^"},  // the backslash added for ^ is not doubled again
      {"^^~~", "\\^\\^\\~\\~"},
      {"Çİş ĞÜÖ", "Çİş ĞÜÖ"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(zplEscape(c.in), c.out) << c.in;
}

TEST(ReplaceAll, NonOverlappingFromTheLeft) {
  // The first two letters are replaced and the search goes on behind them, so one "a" is left over
  // and the result is "ba", not "ab".
  EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replaceAll("abcabc", "bc", ""), "aa");
  EXPECT_EQ(replaceAll("xyz", "q", "r"), "xyz");
  // Inserted text is not searched again. Otherwise a replacement that contains the search text
  // would never finish.
  EXPECT_EQ(replaceAll("aa", "a", "aa"), "aaaa");
}

TEST(Shortening, ByBytesKeepingWholeCharacters) {
  EXPECT_EQ(truncate("abcdef", 6), "abcdef");
  EXPECT_EQ(truncate("abcdefg", 6), "abc...");
  // Four letters are 8 bytes, over the limit of 6. Three bytes remain beside the dots, and the
  // third would split a letter, so one letter is kept. A limit of 7 leaves four bytes and thus two
  // letters.
  EXPECT_EQ(truncate("şşşş", 6), "ş...");
  EXPECT_EQ(truncate("şşşş", 7), "şş...");
  // truncStr spends the whole limit on text and adds no dots, but it also backs off to a letter
  // boundary.
  EXPECT_EQ(truncStr("şşşş", 3), "ş");
  EXPECT_EQ(truncStr("şşşş", 4), "şş");
  EXPECT_EQ(truncStr("ab", 40), "ab");
}

// Large values must come out as plain digits without an exponent. The last one is 2^52 + 1, where
// adding 0.5 and rounding down would already give the next number. Negative zero keeps its sign
// here, but the piece labels leave that line out.
TEST(QuantityText, RoundsHalfToEven) {
  struct Case {
    double q;
    const char* text;
  } cases[] = {
      {0.5, "Qty: 0 pcs"},
      {1.5, "Qty: 2 pcs"},
      {2.5, "Qty: 2 pcs"},
      {3.5, "Qty: 4 pcs"},
      {2.4999, "Qty: 2 pcs"},
      {12.6, "Qty: 13 pcs"},
      {0.0, "Qty: 0 pcs"},
      {-0.0, "Qty: -0 pcs"},
      {1e9, "Qty: 1000000000 pcs"},
      {7, "Qty: 7 pcs"},
      {4503599627370497.0, "Qty: 4503599627370497 pcs"},
  };
  for (const auto& c : cases) EXPECT_EQ(quantityText(c.q, "pcs"), c.text) << c.q;

  // Whatever rounding mode the thread runs in.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  // Results are only stored while the mode is changed and are compared after it is restored.
  // Following the upward mode would give 3 for 2.5 and 1 for 0.4, and the downward mode would give
  // 3 for 3.5.
  std::string up = quantityText(2.5, "m");
  std::string up_neg = quantityText(0.4, "m");
  ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
  std::string down = quantityText(3.5, "m");
  // The rounding mode belongs to the thread, so leaving it changed would affect the tests that run
  // afterwards.
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(up, "Qty: 2 m");
  EXPECT_EQ(up_neg, "Qty: 0 m");
  EXPECT_EQ(down, "Qty: 4 m");
}

TEST(StrOr, Table) {
  json::Value args = {{"s", "text"}, {"e", ""}, {"n", 1}, {"z", nullptr}, {"b", true}};
  EXPECT_EQ(strOr(args, "s", "d"), "text");
  // An empty text counts as missing, and numbers, null and booleans are not converted to text. All
  // of them give the default.
  for (const char* key : {"e", "n", "z", "b", "missing"})
    EXPECT_EQ(strOr(args, key, "d"), "d") << key;
  // A list that contains the key as an element is still not an object, so the default comes back.
  EXPECT_EQ(strOr(json::Value::array({"s"}), "s", "d"), "d");
}

TEST(Uuid, VersionFourShapeAndUnique) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 2000; ++i) {
    std::string u = generateUUID();
    // The length is asserted before single characters are read by index. Position 14 is the
    // version digit and position 19 the variant digit.
    ASSERT_EQ(u.size(), 36u);
    ASSERT_TRUE(std::regex_match(u, shape)) << u;
    EXPECT_EQ(u[14], '4');
    variants.insert(u[19]);
    seen.insert(u);
  }
  // The set drops duplicates, so a size equal to the number of rounds means that no id was
  // repeated.
  EXPECT_EQ(seen.size(), 2000u);
  // Only the two variant bits are fixed: all four variant digits turn up.
  EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
}

}  // namespace
}  // namespace orv::labels
