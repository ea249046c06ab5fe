// What the label wizard asks for beyond the material search: the suppliers'
// own codes of chosen materials, and a material with more than one supplier
// so that the wizard's supplier list has something to offer.
#include "internal.h"

namespace orv::sandbox {

// Call it once, since the rows would be appended again by a second call. Both rows carry the same
// ourMaterialCode, and that is what gives the material two suppliers.
void add_wizard_backend(State& st) {
  {
    // The inner block releases the lock before the function is registered.
    std::lock_guard<std::mutex> lock(st.mu);
    json& t = st.data.table("supplierMaterialCodes");
    t.push_back({{"_id", "s57" + std::string(27, '0') + "21"},
                 {"ourMaterialCode", "TRM-0101"},
                 {"supplierCode", "OMT-TD28-SN"},
                 {"supplierName", "Öz Metal Terminal"},
                 {"manufacturerPartNumber", "TD-2.8-SN"}});
    t.push_back({{"_id", "s57" + std::string(27, '0') + "22"},
                 {"ourMaterialCode", "TRM-0101"},
                 {"supplierCode", "YBE-2801"},
                 {"supplierName", "Yıldız Bağlantı Elemanları"},
                 {"manufacturerPartNumber", "YB2801"}});
  }
  // The lambda captures this name by value because it runs long after this function has returned.
  const std::string fn = "dashboard:getSupplierCodesByMaterialCodes";
  // try_emplace leaves an earlier registration under the same name in place.
  st.functions.try_emplace(
      fn, Function{FnKind::Query, false, [fn](FunctionCall& c) -> Result<json> {
                     auto codes = c.args.find("materialCodes");
                     if (codes == c.args.end())
                       return arg_error(fn, "Object is missing the required field `materialCodes`");
                     if (!codes->is_array())
                       return arg_error(fn,
                                        "Value for `materialCodes` does not match validator "
                                        "v.array(v.string())");
                     // Every asked code is a key, with [] when nobody supplies it.
                     json out = json::object();
                     // Creates the keys before any row is read, because the loop below fills only
                     // keys that exist. A code asked for twice merely resets a list that is still
                     // empty.
                     for (const auto& code : *codes) {
                       if (!code.is_string())
                         return arg_error(fn,
                                          "Value for `materialCodes` does not match "
                                          "validator v.array(v.string())");
                       out[code.get<std::string>()] = json::array();
                     }
                     // Takes the rows in table order and skips codes nobody asked for. Asking for
                     // TRM-0101 returns at least the two suppliers added above, each as its own
                     // entry.
                     for (const auto& row : c.state.data.rows("supplierMaterialCodes")) {
                       auto at = out.find(row.value("ourMaterialCode", ""));
                       if (at == out.end()) continue;
                       // Absent fields become "", so each entry has the same three keys.
                       at->push_back(
                           {{"supplierName", row.value("supplierName", "")},
                            {"supplierCode", row.value("supplierCode", "")},
                            {"manufacturerPartNumber", row.value("manufacturerPartNumber", "")}});
                     }
                     return out;
                   }});
}

}  // namespace orv::sandbox
