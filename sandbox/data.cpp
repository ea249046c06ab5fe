// Sample rows of a small wire-harness maker. The set is small but awkward on
// purpose: Turkish letters, names longer than table columns, numbers that print
// in exponent form, rows with missing fields and millisecond time stamps.
#include <cstdio>

#include "internal.h"

namespace orv::sandbox {

// Gives write access to a table and creates it as an empty array on first use, so callers can
// append at once. The cached text is dropped on every call because the caller may change the rows.
// A reference kept from an earlier call goes around that: if text() runs in between, later writes
// don't show in the cached text, so fetch the table again before each change.
json& Data::table(const std::string& name) {
  m_text.erase(name);
  auto& t = tables[name];
  if (t.is_null()) t = json::array();
  return t;
}

// Read access that neither creates a table nor drops its cached text. A missing or null table
// gives the shared empty array, so a caller can loop over the result without a check, and the
// static keeps that reference valid after the return.
const json& Data::rows(const std::string& name) {
  static const json empty = json::array();
  auto it = tables.find(name);
  return it == tables.end() || it->second.is_null() ? empty : it->second;
}

// Returns a table as JSON text, building it on the first request and reusing it until table() is
// called for the same name. The reference stays usable only until then, as that call erases the
// entry. A missing table is cached too, as the text of an empty array, and is built anew once
// someone has opened it through table().
const std::string& Data::text(const std::string& name) {
  auto it = m_text.find(name);
  if (it == m_text.end()) {
    auto t = tables.find(name);
    // Rows added after make_sample_data haven't been through this step yet. It changes the stored
    // table itself, so rows() and the text agree afterwards.
    if (t != tables.end()) normalize_numbers(t->second);
    it = m_text.emplace(name, dump(rows(name))).first;
  }
  return it->second;
}

namespace {

// Convex-style document ids: a table letter and a fixed-width number.
std::string doc_id(char table, long n) {
  // The result is 31 characters, so it fits with its closing zero byte: doc_id('m', 1) is "m57",
  // 27 zeros and a 1. Each table in this file that has ids uses a letter of its own, so the
  // numbers can start at 1 in each.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c57%028ld", table, n);
  return buf;
}

// Builds one material row whose times follow from n: it is created n hours after a point 90 days
// before the sample epoch and updated n minutes before the epoch. Row 2 is thus created an hour
// later than row 1 but updated a minute earlier, so sorting by the two fields gives opposite
// orders.
json material(long n, const char* code, const char* name, const char* unit, const char* group,
              const char* category, double stock, int lead_days, double safety,
              const char* priority) {
  json m = {
      {"_id", doc_id('m', n)}, {"_creationTime", kSampleEpochMs - 90 * kDayMs + n * 3600000.0},
      {"code", code},          {"name", name},
      {"unit", unit},          {"groupCode", group},
      {"stock", stock},        {"leadTimeDays", lead_days},
      {"safetyStock", safety}, {"updatedAt", kSampleEpochMs - n * 60000.0},
  };
  // A null category or priority leaves the key out altogether. The check is needed because a JSON
  // text can't be built from a null pointer, and it produces the rows with missing fields.
  if (category) m["categoryCode"] = category;
  if (priority) m["priority"] = priority;
  return m;
}

// Adds 13 fixed materials, which the other tables refer to by code, and then as many generated
// ones as asked for. The fixed set covers the edge cases: stock of 0 and of 1500000, a fractional
// stock of 64250.5, very long names, and HRN-1003 with neither category nor priority.
void add_materials(Data& d, int generated) {
  json& t = d.table("materials");
  t.push_back(material(1, "KBL-0001", "Kablo FLRY-B 0,35 mm² Siyah", "m", "KBL", "HAM", 1500000, 14,
                       50000, "high"));
  t.push_back(material(2, "KBL-0002", "Kablo FLRY-B 0,50 mm² Kırmızı", "m", "KBL", "HAM", 820000,
                       14, 40000, "medium"));
  t.push_back(material(3, "KBL-0003",
                       "Kablo FLRY-B 1,00 mm² Yeşil/Sarı çift renkli yüksek ısıya dayanıklı", "m",
                       "KBL", "HAM", 64250.5, 21, 10000, nullptr));
  t.push_back(material(4, "KBL-0004", "Kablo Ekranlı Çift Bükümlü Data Hattı 2x0,22 mm² Gri", "m",
                       "KBL", "HAM", 0, 30, 2500, "low"));
  t.push_back(material(5, "TRM-0101", "Terminal Dişi 2,8 mm Kalaylı Pirinç", "adet", "TRM", "HAM",
                       250000, 28, 20000, "high"));
  t.push_back(material(6, "TRM-0102",
                       "Terminal Erkek 6,3 mm Gümüş Kaplamalı Otomotiv Sınıfı Yüksek Akım İçin",
                       "adet", "TRM", "HAM", 98000, 28, 15000, nullptr));
  t.push_back(material(7, "KON-0201", "Konnektör Gövdesi 4'lü Gri", "adet", "KON", "HAM", 12000, 35,
                       3000, "medium"));
  t.push_back(
      material(8, "KON-0202", "Konnektör Kilidi Şeffaf", "adet", "KON", "HAM", 0, 35, 0, nullptr));
  t.push_back(material(9, "SZD-0301", "Sızdırmazlık Lastiği Tekli Kablo Ø1,2-2,1", "adet", "SZD",
                       "HAM", 45000, 21, 5000, nullptr));
  t.push_back(material(10, "BNT-0401", "Bant PVC İzolasyon 19 mm Siyah", "rulo", "BNT", "YRD", 740,
                       7, 100, "low"));
  t.push_back(material(11, "HRN-1001", "Kablo Demeti Ön Kapı Sol", "adet", "HRN", "MAM", 320, 0, 50,
                       nullptr));
  t.push_back(material(12, "HRN-1002",
                       "Kablo Demeti Motor Bölmesi Ana Güç Dağıtım Hattı (Yüksek Akım, Çift Çıkış)",
                       "adet", "HRN", "MAM", 75, 0, 20, "high"));
  t.push_back(material(13, "HRN-1003", "Kablo Demeti Tavan Lambası Işık Grubu", "adet", "HRN",
                       nullptr, 1200, 0, 0, nullptr));

  static const char* units[] = {"m", "adet", "kg", "rulo"};
  static const char* groups[] = {"KBL", "TRM", "KON", "SZD", "BNT"};
  static const char* kinds[] = {"Kablo Çeşidi Güç Hattı", "Terminal Dişi Kaplamalı",
                                "Konnektör Gövdesi Şeffaf", "Sızdırmazlık Lastiği Öğesi",
                                "Bant İzolasyon Yüksek Isı"};
  // The json type has no reserve of its own, so the array inside it is reached through get_ref.
  // Room is made for the 13 rows present plus the generated ones, which avoids repeated moves on
  // large runs. The count must not be negative, or the cast would turn it into a huge size;
  // make_sample_data sees to that.
  t.get_ref<json::array_t&>().reserve(t.size() + static_cast<size_t>(generated));
  // Every value is worked out from i, so the same count gives the same rows each time. For i = 1
  // the row is GEN-000001, series B1, unit adet, group TRM, category HAM, stock 125000, lead time
  // 1 day, safety stock 500 and priority medium.
  for (int i = 1; i <= generated; ++i) {
    char code[32];
    std::snprintf(code, sizeof code, "GEN-%06d", i);
    // Turkish letters take two bytes in UTF-8, so the buffer is sized well above the visible
    // length. A name cut off in the middle of such a letter would no longer be valid UTF-8.
    char name[160];
    // The kind of name and the group below are both picked with i % 5, so the two lists must stay
    // in the same order for a name to fit its group.
    std::snprintf(name, sizeof name, "Üretim Malzemesi %d %s, Seri %c%d", i, kinds[i % 5],
                  'A' + i % 26, i % 97);
    // Numbers from 1001 up keep the generated ids clear of the fixed rows. The cycles have
    // different lengths, so combinations vary: at i = 21 the category is YRD, the priority is
    // missing and the stock is 1250000, while at i = 11 the stock is 0.
    json m = material(1000 + i, code, name, units[i % 4], groups[i % 5], i % 7 ? "HAM" : "YRD",
                      (i % 11) * 125000.0, i % 45, (i % 13) * 500.0, i % 3 ? "medium" : nullptr);
    t.push_back(std::move(m));
  }
}

// One line of a recipe. It carries the material's name as well as its code, so a name changed in
// add_materials has to be changed here too.
json component(const char* code, const char* name, double qty, const char* unit) {
  return {{"materialCode", code}, {"materialName", name}, {"quantity", qty}, {"unit", unit}};
}

// Three recipes for the three HRN products, differing in scale and completeness. Products and
// components are tied to the materials table by code alone.
void add_recipes(Data& d) {
  json& t = d.table("recipes");
  t.push_back({{"_id", doc_id('r', 1)},
               {"_creationTime", kSampleEpochMs - 60 * kDayMs},
               {"recipeCode", "REC-HRN-1001"},
               {"productCode", "HRN-1001"},
               {"productDescription", "Kablo Demeti Ön Kapı Sol"},
               {"quantity", 1},
               {"unit", "adet"},
               {"revision", "C"},
               {"components",
                {component("KBL-0001", "Kablo FLRY-B 0,35 mm² Siyah", 2.5, "m"),
                 component("KBL-0002", "Kablo FLRY-B 0,50 mm² Kırmızı", 1.75, "m"),
                 component("TRM-0101", "Terminal Dişi 2,8 mm Kalaylı Pirinç", 8, "adet"),
                 component("KON-0201", "Konnektör Gövdesi 4'lü Gri", 2, "adet"),
                 component("BNT-0401", "Bant PVC İzolasyon 19 mm Siyah", 0.05, "rulo")}}});
  // A recipe for a million pieces, with component amounts in the millions: 4200000 m of cable
  // against 1000000 pieces is 4.2 m each. The round large values bring out differences in how
  // numbers are printed.
  t.push_back(
      {{"_id", doc_id('r', 2)},
       {"_creationTime", kSampleEpochMs - 45 * kDayMs},
       {"recipeCode", "REC-HRN-1002"},
       {"productCode", "HRN-1002"},
       {"productDescription",
        "Kablo Demeti Motor Bölmesi Ana Güç Dağıtım Hattı (Yüksek Akım, Çift Çıkış)"},
       {"quantity", 1000000},
       {"unit", "adet"},
       {"revision", "A"},
       {"components",
        {component("KBL-0003",
                   "Kablo FLRY-B 1,00 mm² Yeşil/Sarı çift renkli yüksek ısıya dayanıklı", 4200000,
                   "m"),
         component("TRM-0102",
                   "Terminal Erkek 6,3 mm Gümüş Kaplamalı Otomotiv Sınıfı Yüksek Akım İçin",
                   6000000, "adet"),
         component("SZD-0301", "Sızdırmazlık Lastiği Tekli Kablo Ø1,2-2,1", 6000000, "adet")}}});
  // This recipe has a fractional quantity of 12.5 and no revision, so readers have to cope with
  // both.
  t.push_back(
      {{"_id", doc_id('r', 3)},
       {"_creationTime", kSampleEpochMs - 10 * kDayMs},
       {"recipeCode", "REC-HRN-1003"},
       {"productCode", "HRN-1003"},
       {"productDescription", "Kablo Demeti Tavan Lambası Işık Grubu"},
       {"quantity", 12.5},
       {"unit", "adet"},
       {"components",
        {component("KBL-0004", "Kablo Ekranlı Çift Bükümlü Data Hattı 2x0,22 mm² Gri", 3.2, "m"),
         component("KON-0202", "Konnektör Kilidi Şeffaf", 1, "adet")}}});
}

// Fills in the properties that all sample cables share, such as conductor, insulation, standard
// and strand count, and takes only the differing ones as arguments.
json cable(const char* code, double section, const char* color, double od, int temp) {
  return {{"materialCode", code},    {"crossSectionMm2", section},
          {"conductor", "Cu"},       {"insulation", "PVC"},
          {"color", color},          {"outerDiameterMm", od},
          {"maxTemperatureC", temp}, {"standard", "ISO 6722-1"},
          {"strandCount", 7}};
}

void add_cable_properties(Data& d) {
  json& t = d.table("cableProperties");
  t.push_back(cable("KBL-0001", 0.35, "Siyah", 1.3, 105));
  t.push_back(cable("KBL-0002", 0.5, "Kırmızı", 1.6, 105));
  t.push_back(cable("KBL-0003", 1, "Yeşil/Sarı", 2.1, 125));
  // Only this cable has a shield, so the key is added afterwards and is absent from the other
  // rows, not empty.
  json shielded = cable("KBL-0004", 0.22, "Gri", 4.8, 85);
  shielded["shield"] = "Al/PET folyo + örgü";
  t.push_back(std::move(shielded));
}

// KBL-0001 has two photos, TRM-0101 one and the other materials none, which covers the cases of
// several, one and no match. The rows describe the pictures but hold no image data.
void add_photos(Data& d) {
  json& t = d.table("materialPhotos");
  t.push_back({{"_id", doc_id('p', 1)},
               {"materialCode", "KBL-0001"},
               {"fileName", "kbl-0001-makara.jpg"},
               {"caption", "Makara etiketi"},
               {"uploadedBy", "Ayşe Yılmaz"},
               {"uploadedAt", kSampleEpochMs - 5 * kDayMs}});
  t.push_back({{"_id", doc_id('p', 2)},
               {"materialCode", "KBL-0001"},
               {"fileName", "kbl-0001-kesit.jpg"},
               {"caption", "Kesit görünümü"},
               {"uploadedBy", "Mehmet Öztürk"},
               {"uploadedAt", kSampleEpochMs - 4 * kDayMs}});
  t.push_back({{"_id", doc_id('p', 3)},
               {"materialCode", "TRM-0101"},
               {"fileName", "trm-0101.jpg"},
               {"caption", "Sıkma profili"},
               {"uploadedBy", "Ayşe Yılmaz"},
               {"uploadedAt", kSampleEpochMs - 2 * kDayMs}});
}

// Fills the sales, production and purchase orders, each with rows at different stages. Times are
// offsets from the sample epoch, so the set stays the same whatever the real date is.
void add_orders(Data& d) {
  json& so = d.table("salesOrders");
  // A partly delivered order: 250000 of 1000000 pieces are out, and the delivery date lies 40 days
  // after the sample epoch.
  so.push_back({{"_id", doc_id('s', 1)},
                {"orderNo", "SO-2024-0001"},
                {"customerName", "Otomotiv Sanayi ve Ticaret A.Ş. Bursa Fabrikası"},
                {"accountCode", "120.01.001"},
                {"productCode", "HRN-1002"},
                {"productDescription",
                 "Kablo Demeti Motor Bölmesi Ana Güç Dağıtım Hattı (Yüksek Akım, Çift Çıkış)"},
                {"quantity", 1000000},
                {"deliveredQuantity", 250000},
                {"status", "open"},
                {"orderDate", kSampleEpochMs - 20 * kDayMs},
                {"deliveryDate", kSampleEpochMs + 40 * kDayMs}});
  so.push_back({{"_id", doc_id('s', 2)},
                {"orderNo", "SO-2024-0002"},
                {"customerName", "Güneş Elektrik"},
                {"accountCode", "120.01.002"},
                {"productCode", "HRN-1001"},
                {"productDescription", "Kablo Demeti Ön Kapı Sol"},
                {"quantity", 500},
                {"deliveredQuantity", 500},
                {"status", "delivered"},
                {"orderDate", kSampleEpochMs - 35 * kDayMs},
                {"deliveryDate", kSampleEpochMs - 5 * kDayMs}});
  // The third order has no deliveryDate, so a reader can't count on that field.
  so.push_back({{"_id", doc_id('s', 3)},
                {"orderNo", "SO-2024-0003"},
                {"customerName", "Çelik Beyaz Eşya Üretim A.Ş."},
                {"accountCode", "120.01.003"},
                {"productCode", "HRN-1003"},
                {"productDescription", "Kablo Demeti Tavan Lambası Işık Grubu"},
                {"quantity", 2400},
                {"deliveredQuantity", 0},
                {"status", "open"},
                {"orderDate", kSampleEpochMs - 2 * kDayMs}});

  json& po = d.table("productionOrders");
  po.push_back({{"_id", doc_id('u', 1)},
                {"ficheno", "UE-000123"},
                {"itemCode", "HRN-1001"},
                {"description", "Kablo Demeti Ön Kapı Sol"},
                {"plannedQuantity", 500},
                {"producedQuantity", 500},
                {"status", "completed"},
                {"startDate", kSampleEpochMs - 30 * kDayMs}});
  // Production in progress, with 312500 of 1000000 pieces made, which is 31.25 percent.
  po.push_back({{"_id", doc_id('u', 2)},
                {"ficheno", "UE-000124"},
                {"itemCode", "HRN-1002"},
                {"description",
                 "Kablo Demeti Motor Bölmesi Ana Güç Dağıtım Hattı (Yüksek Akım, Çift Çıkış)"},
                {"plannedQuantity", 1000000},
                {"producedQuantity", 312500},
                {"status", "in_progress"},
                {"startDate", kSampleEpochMs - 10 * kDayMs}});
  // A planned order that hasn't begun; its startDate is left out and not set to null.
  po.push_back({{"_id", doc_id('u', 3)},
                {"ficheno", "UE-000125"},
                {"itemCode", "HRN-1003"},
                {"description", "Kablo Demeti Tavan Lambası Işık Grubu"},
                {"plannedQuantity", 2400},
                {"producedQuantity", 0},
                {"status", "planned"}});

  json& pu = d.table("purchaseOrders");
  // The received 1500000 m equal the stock of KBL-0001 in the materials table and its actual_qty
  // in the ERPNext Bin, so the three figures have to change together to stay consistent.
  pu.push_back({{"_id", doc_id('q', 1)},
                {"purchaseId", "PO-2024-0042"},
                {"itemCode", "KBL-0001"},
                {"supplierName", "Anadolu Kablo ve Teknolojileri San. Tic. A.Ş."},
                {"quantity", 2000000},
                {"receivedQuantity", 1500000},
                {"status", "partial"},
                {"orderDate", kSampleEpochMs - 25 * kDayMs}});
  pu.push_back({{"_id", doc_id('q', 2)},
                {"purchaseId", "PO-2024-0043"},
                {"itemCode", "TRM-0101"},
                {"supplierName", "Öz Metal Terminal"},
                {"quantity", 300000},
                {"receivedQuantity", 0},
                {"status", "open"},
                {"orderDate", kSampleEpochMs - 3 * kDayMs}});
}

// Fills invoices, payments, accounts and forecasts. Invoices point to accounts by accountCode, but
// payments carry only the account name, so the spelling of a name has to match across the tables.
void add_finance(Data& d) {
  json& inv = d.table("invoices");
  // The half in the total of 1250000.5 keeps a large amount from being a whole number.
  inv.push_back({{"_id", doc_id('i', 1)},
                 {"invoiceRef", "FTR-2024-000101"},
                 {"invoiceType", "sales"},
                 {"accountCode", "120.01.001"},
                 {"accountName", "Otomotiv Sanayi ve Ticaret A.Ş. Bursa Fabrikası"},
                 {"totalAmount", 1250000.5},
                 {"currency", "TRY"},
                 {"invoiceDate", kSampleEpochMs - 15 * kDayMs}});
  inv.push_back({{"_id", doc_id('i', 2)},
                 {"invoiceRef", "FTR-2024-000102"},
                 {"invoiceType", "sales"},
                 {"accountCode", "120.01.002"},
                 {"accountName", "Güneş Elektrik"},
                 {"totalAmount", 18400},
                 {"currency", "EUR"},
                 {"invoiceDate", kSampleEpochMs - 6 * kDayMs}});
  inv.push_back({{"_id", doc_id('i', 3)},
                 {"invoiceRef", "ALF-2024-000017"},
                 {"invoiceType", "purchase"},
                 {"accountCode", "320.01.001"},
                 {"accountName", "Anadolu Kablo ve Teknolojileri San. Tic. A.Ş."},
                 {"totalAmount", 96000},
                 {"currency", "USD"},
                 {"invoiceDate", kSampleEpochMs - 22 * kDayMs}});

  json& pay = d.table("payments");
  // This payment settles the second invoice in full, 18400 in the same currency. The next one pays
  // 48000, half of the 96000 purchase invoice.
  pay.push_back({{"_id", doc_id('y', 1)},
                 {"paymentRef", "TAH-2024-0031"},
                 {"accountName", "Güneş Elektrik"},
                 {"amount", 18400},
                 {"currency", "EUR"},
                 {"method", "havale"},
                 {"paymentDate", kSampleEpochMs - 1 * kDayMs}});
  pay.push_back({{"_id", doc_id('y', 2)},
                 {"paymentRef", "ODM-2024-0012"},
                 {"accountName", "Anadolu Kablo ve Teknolojileri San. Tic. A.Ş."},
                 {"amount", 48000},
                 {"currency", "USD"},
                 {"method", "çek"},
                 {"paymentDate", kSampleEpochMs - 8 * kDayMs}});

  json& acc = d.table("accounts");
  // Codes starting with 120 are customers here and those starting with 320 suppliers. Tax numbers
  // are texts, since the supplier's begins with a zero that a number would lose.
  acc.push_back({{"_id", doc_id('a', 1)},
                 {"accountCode", "120.01.001"},
                 {"accountName", "Otomotiv Sanayi ve Ticaret A.Ş. Bursa Fabrikası"},
                 {"accountType", "customer"},
                 {"taxId", "6470012345"},
                 {"city", "Bursa"}});
  acc.push_back({{"_id", doc_id('a', 2)},
                 {"accountCode", "120.01.002"},
                 {"accountName", "Güneş Elektrik"},
                 {"accountType", "customer"},
                 {"taxId", "3950098765"},
                 {"city", "İzmir"}});
  // This account has no taxId, the one row in the table without it.
  acc.push_back({{"_id", doc_id('a', 3)},
                 {"accountCode", "120.01.003"},
                 {"accountName", "Çelik Beyaz Eşya Üretim A.Ş."},
                 {"accountType", "customer"},
                 {"city", "Manisa"}});
  acc.push_back({{"_id", doc_id('a', 4)},
                 {"accountCode", "320.01.001"},
                 {"accountName", "Anadolu Kablo ve Teknolojileri San. Tic. A.Ş."},
                 {"accountType", "supplier"},
                 {"taxId", "0680043210"},
                 {"city", "Gebze"}});

  json& fc = d.table("forecasts");
  // Both forecasts are dated exactly at the sample epoch, and their period is a text of year and
  // month, not a time stamp.
  fc.push_back({{"_id", doc_id('f', 1)},
                {"productCode", "HRN-1001"},
                {"period", "2024-07"},
                {"quantity", 600},
                {"forecastDate", kSampleEpochMs}});
  fc.push_back({{"_id", doc_id('f', 2)},
                {"productCode", "HRN-1002"},
                {"period", "2024-07"},
                {"quantity", 1000000},
                {"forecastDate", kSampleEpochMs}});
}

// Fills the staff list and the log of sync runs. Two employees are active and one is on leave, so
// a filter by status has something to leave out.
void add_people_and_sync(Data& d) {
  json& emp = d.table("employees");
  emp.push_back({{"_id", doc_id('e', 1)},
                 {"code", "EMP-001"},
                 {"name", "Ayşe Yılmaz"},
                 {"department", "Üretim"},
                 {"title", "Vardiya Şefi"},
                 {"status", "active"}});
  emp.push_back({{"_id", doc_id('e', 2)},
                 {"code", "EMP-002"},
                 {"name", "Mehmet Öztürk"},
                 {"department", "Kalite"},
                 {"title", "Kalite Kontrol Mühendisi"},
                 {"status", "active"}});
  // The long name full of Turkish letters tests both column width and the difference between bytes
  // and letters.
  emp.push_back({{"_id", doc_id('e', 3)},
                 {"code", "EMP-003"},
                 {"name", "Gülşen Çağlayan Doğruöz Karaağaçlıoğlu"},
                 {"department", "Depo"},
                 {"title", "Depo Sorumlusu"},
                 {"status", "on_leave"}});

  json& runs = d.table("syncRuns");
  // Runs are stored newest first. The start is 3 hours after the sample epoch, which fits the 0300
  // in the run id; the failed run below starts 21 hours before the epoch, exactly one day earlier.
  runs.push_back({{"_id", doc_id('z', 1)},
                  {"runId", "run-20240601-030000-a1"},  // 22 characters: longer than the column
                  {"status", "success"},
                  {"startedAt", kSampleEpochMs + 3 * 3600000.0},
                  {"durationMs", 45230},
                  {"totalEntities", 1523}});
  // The failed run alone has an error field, so that key must be looked for before it is read.
  runs.push_back({{"_id", doc_id('z', 2)},
                  {"runId", "run-20240531-0300"},
                  {"status", "failed"},
                  {"startedAt", kSampleEpochMs - 21 * 3600000.0},
                  {"durationMs", 1200},
                  {"totalEntities", 0},
                  {"error", "MSSQL bağlantısı zaman aşımına uğradı"}});
}

// Adds the fields that every ERPNext document in this set shares. The object is taken by value, so
// the caller's fields are extended in a copy, and any of these keys that the caller also set is
// overwritten. The name is the document's key, apart from readable fields such as item_name.
json erp_doc(const char* name, json fields) {
  fields["name"] = name;
  fields["owner"] = "Administrator";
  fields["docstatus"] = 0;
  fields["creation"] = "2024-05-20 09:15:00.000000";
  fields["modified"] = "2024-06-01 08:00:00.000000";
  return fields;
}

// Fills the ERPNext documents, grouped by document type. They live in their own map, so table(),
// rows() and text() don't see them and no cached text has to be dropped when they change.
void add_erpnext(Data& d) {
  auto& e = d.erpnext;
  // The calls to json::array are written out because a braced list holding a single object could
  // otherwise be read as that object and not as a list of one.
  e["Company"] =
      json::array({erp_doc("Orvik Kablo Demo A.Ş.", {{"company_name", "Orvik Kablo Demo A.Ş."},
                                                     {"abbr", "OKD"},
                                                     {"default_currency", "TRY"},
                                                     {"country", "Turkey"}})});
  e["Item"] = json::array(
      {erp_doc("KBL-0001", {{"item_code", "KBL-0001"},
                            {"item_name", "Kablo FLRY-B 0,35 mm² Siyah"},
                            {"item_group", "Kablolar"},
                            {"stock_uom", "Meter"},
                            {"standard_rate", 1.85},
                            {"is_stock_item", 1}}),
       erp_doc("TRM-0101", {{"item_code", "TRM-0101"},
                            {"item_name", "Terminal Dişi 2,8 mm Kalaylı Pirinç"},
                            {"item_group", "Terminaller"},
                            {"stock_uom", "Nos"},
                            {"standard_rate", 0.042},
                            {"is_stock_item", 1}}),
       erp_doc("HRN-1002",
               {{"item_code", "HRN-1002"},
                {"item_name",
                 "Kablo Demeti Motor Bölmesi Ana Güç Dağıtım Hattı (Yüksek Akım, Çift Çıkış)"},
                {"item_group", "Kablo Demetleri"},
                {"stock_uom", "Nos"},
                {"standard_rate", 1500000},
                {"is_stock_item", 1}})});
  e["Customer"] = json::array(
      {erp_doc("Güneş Elektrik", {{"customer_name", "Güneş Elektrik"},
                                  {"customer_type", "Company"},
                                  {"customer_group", "Commercial"},
                                  {"territory", "Turkey"}}),
       erp_doc("Çelik Beyaz Eşya Üretim A.Ş.", {{"customer_name", "Çelik Beyaz Eşya Üretim A.Ş."},
                                                {"customer_type", "Company"},
                                                {"customer_group", "Commercial"},
                                                {"territory", "Turkey"}})});
  e["Supplier"] = json::array({erp_doc("Anadolu Kablo", {{"supplier_name", "Anadolu Kablo"},
                                                         {"supplier_type", "Company"},
                                                         {"supplier_group", "Raw Material"}})});
  // The projected quantity is the actual minus the reserved one: 1500000 - 250000 = 1250000 in the
  // first row. It is stored, not computed, so all three values have to be edited together.
  e["Bin"] = json::array({erp_doc("BIN-0001", {{"item_code", "KBL-0001"},
                                               {"warehouse", "Ana Depo - OKD"},
                                               {"actual_qty", 1500000},
                                               {"reserved_qty", 250000},
                                               {"projected_qty", 1250000}}),
                          erp_doc("BIN-0002", {{"item_code", "TRM-0101"},
                                               {"warehouse", "Ana Depo - OKD"},
                                               {"actual_qty", 250000},
                                               {"reserved_qty", 0},
                                               {"projected_qty", 250000}})});
  // The total matches the single line of the order, 500 * 36.8 = 18400.
  e["Sales Order"] = json::array({erp_doc(
      "SAL-ORD-2024-00001",
      {{"customer", "Güneş Elektrik"},
       {"transaction_date", "2024-05-28"},
       {"delivery_date", "2024-06-30"},
       {"status", "To Deliver and Bill"},
       {"grand_total", 18400},
       {"items", json::array({{{"item_code", "HRN-1001"}, {"qty", 500}, {"rate", 36.8}}})}})});
  e["Work Order"] =
      json::array({erp_doc("MFG-WO-2024-00001", {{"production_item", "HRN-1001"},
                                                 {"item_name", "Kablo Demeti Ön Kapı Sol"},
                                                 {"qty", 500},
                                                 {"produced_qty", 120},
                                                 {"status", "In Process"}})});
  // Here too the total follows from the line, 2000000 * 1.85 = 3700000, and the rate is the
  // standard_rate of the item above.
  e["Purchase Order"] = json::array({erp_doc(
      "PUR-ORD-2024-00001",
      {{"supplier", "Anadolu Kablo"},
       {"transaction_date", "2024-05-15"},
       {"status", "To Receive and Bill"},
       {"grand_total", 3700000},
       {"items", json::array({{{"item_code", "KBL-0001"}, {"qty", 2000000}, {"rate", 1.85}}})}})});
  // The two lines repeat the amounts of recipe REC-HRN-1001, 2.5 of KBL-0001 and 8 of TRM-0101,
  // and take their rates from the items above.
  e["BOM"] = json::array({erp_doc(
      "BOM-HRN-1001-001",
      {{"item", "HRN-1001"},
       {"quantity", 1},
       {"is_active", 1},
       {"is_default", 1},
       {"items", json::array({{{"item_code", "KBL-0001"}, {"qty", 2.5}, {"rate", 1.85}},
                              {{"item_code", "TRM-0101"}, {"qty", 8}, {"rate", 0.042}}})}})});
  e["Warehouse"] = json::array({erp_doc(
      "Ana Depo - OKD", {{"warehouse_name", "Ana Depo"}, {"company", "Orvik Kablo Demo A.Ş."}})});
  // Kept as an empty list on purpose of lookup: the document type is present in the map but holds
  // no documents, which differs from a type that isn't there.
  e["Sales Invoice"] = json::array();
  e["Employee"] = json::array({erp_doc("HR-EMP-00001", {{"employee_name", "Ayşe Yılmaz"},
                                                        {"first_name", "Ayşe"},
                                                        {"company", "Orvik Kablo Demo A.Ş."},
                                                        {"gender", "Female"},
                                                        {"date_of_birth", "1988-03-14"},
                                                        {"date_of_joining", "2015-09-01"},
                                                        {"status", "Active"}})});
}

}  // namespace

// Builds the complete data set and returns it by value, so each call gives an independent copy
// that a caller can change. The result depends only on the number of generated materials.
Data make_sample_data(int generated_materials) {
  Data d;
  // A negative count is raised to 0, which add_materials relies on when it reserves memory.
  add_materials(d, generated_materials > 0 ? generated_materials : 0);
  add_recipes(d);
  add_cable_properties(d);
  add_photos(d);
  add_orders(d);
  add_finance(d);
  add_people_and_sync(d);
  add_erpnext(d);
  // This has to come after all the add functions, as it only reaches rows that are already there.
  // Tables get the same treatment again in Data::text, but for the ERPNext documents this is the
  // one place in the file where it happens.
  for (auto& [name, rows] : d.tables) normalize_numbers(rows);
  for (auto& [name, docs] : d.erpnext) normalize_numbers(docs);
  return d;
}

}  // namespace orv::sandbox
