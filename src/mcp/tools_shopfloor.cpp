// Tools 78-121: the life of a labelled box (entrance, usage, end, shipment),
// checklists, concerns, non-conformances and inspections, and the shop
// floor's resources: machines, operation codes, test tools, competencies,
// tooling, supplier rating, todos and the manufacturing time model.
#include "mcp/catalogue.h"

namespace orv::mcp {
namespace {

// A row whose request is the call's whole argument object, keys the schema
// does not list included: the backend validates it.
constexpr const char* kBoxId = "Box id from the box's QR label, for example BX-KBL-0001-L2405-001.";

}  // namespace

// Builds the rows for one box's life in order: label lookup, entrance, usage, end, shipment. With
// 5 rows here, 8 in qualityTools and 31 in shopFloorTools the count is 44, which matches the
// 78-121 range at the top, so the box rows take 78-82; a row added here shifts every later number.
// boxId is required in all five rows and shares one description. Usage is the one passThrough row:
// its arguments are made with listed(), which takes no Form, while the mapped rows give each arg()
// a Form. Usage can also end the box through endBox, so a separate orvik_box_end call is not the
// only way to finish one.
std::vector<ToolRow> boxTools() {
  return {
      mapped("orvik_box_info", Call::SiteGet, "/mobile/box/label-info",
             "Label data of one box by its QR id: material, supplier, lot, quantity, unit, "
             "status and history.",
             {arg("boxId", Str, Form::Text, kBoxId).required()}),
      mapped("orvik_box_entrance", Call::SitePost, "/mobile/box/entrance",
             "Record that a labelled box was received into stock (material receiving).",
             {arg("boxId", Str, Form::Text, kBoxId).required()}),
      passThrough("orvik_box_usage", Call::SitePost, "/mobile/box/usage",
                  "Record that a box is taken into production, optionally for one production "
                  "order (ficheno) and optionally ending the box at the same time.",
                  {listed("boxId", Str, kBoxId).required(),
                   listed("ficheno", Str, "Production order the material is used for."),
                   listed("endBox", Bool, "Also mark the box as finished.")}),
      mapped("orvik_box_end", Call::SitePost, "/mobile/box/end",
             "Mark a box as finished (its material is used up).",
             {arg("boxId", Str, Form::Text, kBoxId).required()}),
      mapped("orvik_box_shipment", Call::SitePost, "/mobile/box/shipment",
             "Record that a box was shipped to a customer account.",
             {arg("boxId", Str, Form::Text, kBoxId).required(),
              arg("accountCode", Str, Form::Text, "Account code of the customer.").required()}),
  };
}

// Builds 8 rows, 83-90 in the file's numbering, that reach two kinds of endpoint. Checklists,
// non-conformances and inspections are AuthQuery calls named module:function; concerns go to the
// site path /mobile/concerns. Listing and raising a concern share that path, so only SiteGet
// against SitePost tells them apart. templateId appears twice with different rules: required
// Form::Text when one template is fetched, optional Form::TextIfNonEmpty when it merely narrows
// the list of runs. For a new concern only the title is required, and the four severity words
// stand only in the description text, so this row itself does not restrict the value to them.
std::vector<ToolRow> qualityTools() {
  return {
      mapped("orvik_checklists_templates", Call::AuthQuery, "checklists:listTemplates",
             "List checklist templates (incoming inspection, machine start-up, ...)."),
      mapped("orvik_checklists_template_get", Call::AuthQuery, "checklists:getTemplate",
             "Get one checklist template with its items.",
             {arg("templateId", Str, Form::Text, "Template id.").required()}),
      mapped("orvik_checklists_runs", Call::AuthQuery, "checklists:listRuns",
             "List filled-in checklist runs, optionally only those of one template.",
             {arg("templateId", Str, Form::TextIfNonEmpty, "Only runs of this template.")}),
      mapped("orvik_checklists_run_get", Call::AuthQuery, "checklists:getRun",
             "Get one checklist run with the values entered for its items.",
             {arg("runId", Str, Form::Text, "Run id.").required()}),
      mapped("orvik_concerns_list", Call::SiteGet, "/mobile/concerns",
             "List quality concerns raised on the shop floor, with severity and status."),
      passThrough("orvik_concern_create", Call::SitePost, "/mobile/concerns",
                  "Raise a quality concern. Confirm title and severity with the user first.",
                  {listed("title", Str, "Short title of the concern.").required(),
                   listed("description", Str, "What was observed, where and when."),
                   listed("severity", Str, "low, medium, high or critical.")}),
      mapped("orvik_non_conformances", Call::AuthQuery, "nonConformance:listNonConformances",
             "List non-conformance reports with severity, status and corrective actions."),
      mapped("orvik_inspections", Call::AuthQuery, "finalInspection:listRecords",
             "List final inspection records of finished products."),
  };
}

// Builds 31 rows, 91-121 in the file's numbering, all of them AuthQuery or AuthMutation calls.
// Markers follow the effect: update, set and calculate rows end in .sets(), remove and delete rows
// in .destroys(), while create and rate rows carry none. Time records are keyed by materialCode,
// time rules by category, other records by their own ids. orvik_mfg_time_set sends a constant
// source of "manual" that is not an argument, so its schema offers the caller no choice; the
// calculate and batch rows promise to keep manual times, so that constant must stay. Scores need
// .of(Type::Object), since each entry pairs a criteriaId with a score.
std::vector<ToolRow> shopFloorTools() {
  return {
      // ---- machines and operation codes ----
      mapped("orvik_machines_list", Call::AuthQuery, "manufacturing:listMachines",
             "List manufacturing machines (cutting, crimping, test benches, ...)."),
      mapped("orvik_machine_get", Call::AuthQuery, "manufacturing:getMachine",
             "Get one machine by its id.",
             {arg("machineId", Str, Form::Text, "Machine id.").required()}),
      passThrough("orvik_machine_create", Call::AuthMutation, "manufacturing:createMachine",
                  "Add a machine to the machine list.",
                  {listed("name", Str, "Machine name.").required(),
                   listed("manufacturer", Str, "Maker of the machine."),
                   listed("manufacturerPartNumber", Str, "The maker's model or part number."),
                   listed("year", Str, "Year of manufacture."),
                   listed("description", Str, "What the machine is used for.")}),
      passThrough("orvik_machine_update", Call::AuthMutation, "manufacturing:updateMachine",
                  "Change the name, manufacturer or description of a machine.",
                  {listed("machineId", Str, "Machine id.").required(),
                   listed("name", Str, "New name."), listed("manufacturer", Str, "New maker."),
                   listed("description", Str, "New description.")})
          .sets(),
      mapped("orvik_machine_remove", Call::AuthMutation, "manufacturing:removeMachine",
             "Remove a machine from the machine list. Confirm with the user first.",
             {arg("machineId", Str, Form::Text, "Machine id.").required()})
          .destroys(),
      mapped("orvik_operation_codes_list", Call::AuthQuery, "manufacturing:listOperationCodes",
             "List operation codes (short codes of manufacturing operations, such as RKES or "
             "MKES)."),
      passThrough("orvik_operation_code_create", Call::AuthMutation,
                  "manufacturing:createOperationCode",
                  "Create an operation code: a short code such as RKES or MKES and its name.",
                  {listed("code", Str, "Short code, for example RKES.").required(),
                   listed("name", Str, "Name of the operation.").required(),
                   listed("description", Str, "What the operation involves.")}),

      // ---- test tools and competencies ----
      mapped("orvik_test_tools_list", Call::AuthQuery, "manufacturing:listTestTools",
             "List test and measurement tools with their calibration due dates."),
      mapped("orvik_test_tool_get", Call::AuthQuery, "manufacturing:getTestTool",
             "Get one test or measurement tool by its id.",
             {arg("testToolId", Str, Form::Text, "Test tool id.").required()}),
      passThrough("orvik_test_tool_create", Call::AuthMutation, "manufacturing:createTestTool",
                  "Add a test or measurement tool with its calibration due date.",
                  {listed("name", Str, "Tool name.").required(),
                   listed("manufacturer", Str, "Maker of the tool."),
                   listed("serialNumber", Str, "Serial number."),
                   listed("calibrationDueDate", Str, "Next calibration due, as YYYY-MM-DD.")}),
      mapped("orvik_competencies_list", Call::AuthQuery, "manufacturing:listCompetencies",
             "List competency definitions (skills an operator can be qualified for)."),
      passThrough("orvik_competency_create", Call::AuthMutation, "manufacturing:createCompetency",
                  "Create a competency definition.",
                  {listed("name", Str, "Competency name.").required(),
                   listed("description", Str, "What the competency covers.")}),
      mapped("orvik_employee_competencies", Call::AuthQuery,
             "manufacturing:listEmployeeCompetencies",
             "List the competencies assigned to employees, optionally of one employee.",
             {arg("employeeId", Str, Form::TextIfNonEmpty, "Only this employee.")}),

      // ---- tooling ----
      mapped("orvik_tooling_categories", Call::AuthQuery, "manufacturing:listToolingCategories",
             "List tooling categories (crimp dies, molds, ...)."),
      mapped("orvik_tooling_instances", Call::AuthQuery, "manufacturing:listToolingInstances",
             "List tooling instances: the individual dies and molds with their state."),
      mapped("orvik_tooling_configs", Call::AuthQuery, "manufacturing:listToolingConfigurations",
             "List tooling configurations: which tooling is set up for which terminal or "
             "product."),

      // ---- supplier rating ----
      mapped("orvik_supplier_rating_criteria", Call::AuthQuery,
             "manufacturing:listSupplierRatingCriteria",
             "List the criteria suppliers are rated on, with their weights."),
      mapped("orvik_supplier_rating_get", Call::AuthQuery, "manufacturing:getSupplierRating",
             "Get the rating of one supplier account: scores per criterion and the total.",
             {arg("accountId", Str, Form::Text, "Account id of the supplier.").required()}),
      passThrough("orvik_supplier_rate", Call::AuthMutation, "manufacturing:rateSupplier",
                  "Rate a supplier on the rating criteria. Confirm the scores with the user first.",
                  {listed("accountId", Str, "Account id of the supplier.").required(),
                   listed("scores", List,
                          "Scores as a list of {criteriaId, score} objects, one per criterion.")
                       .of(Type::Object)
                       .required(),
                   listed("notes", Str, "Remarks on the rating.")}),

      // ---- todos ----
      mapped("orvik_todos_list", Call::AuthQuery, "manufacturing:listTodos",
             "List the user's personal todos."),
      passThrough("orvik_todo_create", Call::AuthMutation, "manufacturing:createTodo",
                  "Create a personal todo.",
                  {listed("text", Str, "What is to be done.").required(),
                   listed("details", Str, "More detail."),
                   listed("dueDate", Str, "Due date, as YYYY-MM-DD."),
                   listed("listName", Str, "List to put it on.")}),
      passThrough("orvik_todo_update", Call::AuthMutation, "manufacturing:updateTodo",
                  "Change a todo: its text, whether it is done, its due date.",
                  {listed("todoId", Str, "Todo id.").required(), listed("text", Str, "New text."),
                   listed("done", Bool, "Whether the todo is done."),
                   listed("dueDate", Str, "New due date, as YYYY-MM-DD.")})
          .sets(),
      passThrough("orvik_todo_delete", Call::AuthMutation, "manufacturing:deleteTodo",
                  "Delete one of the user's personal todos by its id (the todoId shown by "
                  "orvik_todos_list). Confirm with the user first.",
                  {listed("todoId", Str, "Todo id.").required()})
          .destroys(),

      // ---- manufacturing time ----
      mapped("orvik_mfg_time_rules_list", Call::AuthQuery, "manufacturingTime:listRules",
             "List the manufacturing time rules: seconds of work per BOM unit of a material "
             "category (for example 30 s per terminal)."),
      mapped("orvik_mfg_time_rule_set", Call::AuthMutation, "manufacturingTime:upsertRule",
             "Add or replace the time rule of one material category: seconds of work per BOM "
             "unit of a material of that category.",
             {arg("category", Str, Form::Text,
                  "Material category, for example TERMINAL, KABLO or KONNEKTOR.")
                  .required(),
              arg("secondsPerUnit", Num, Form::Number, "Seconds of work per BOM unit.").required(),
              arg("description", Str, Form::Text, "What the rule stands for.")})
          .sets(),
      mapped("orvik_mfg_time_list", Call::AuthQuery, "manufacturingTime:listTimes",
             "List the fixed per-product manufacturing times, which override the rule-based "
             "estimate."),
      mapped("orvik_mfg_time_get", Call::AuthQuery, "manufacturingTime:getTime",
             "Manufacturing time per set of one product, with its source (manual or calculated) "
             "and the breakdown per BOM line.",
             {arg("materialCode", Str, Form::Text, "Product code.").required()}),
      mapped("orvik_mfg_time_set", Call::AuthMutation, "manufacturingTime:setTime",
             "Set a fixed manufacturing time (seconds per set) for one product, marked as "
             "manual; it replaces any calculated time.",
             {arg("materialCode", Str, Form::Text, "Product code.").required(),
              arg("totalSeconds", Num, Form::Number, "Seconds of work per set.").required()},
             {{"source", "manual"}})
          .sets(),
      mapped("orvik_mfg_time_calculate", Call::AuthMutation,
             "manufacturingTime:calculateFromRecipe",
             "Calculate and store the manufacturing time of one product from its BOM and the "
             "time rules. NYAF cables count 1.5 times and automatically crimped terminals 0.4 "
             "times; a manual time is never overwritten.",
             {arg("materialCode", Str, Form::Text, "Product code.").required()})
          .sets(),
      mapped("orvik_mfg_time_delete", Call::AuthMutation, "manufacturingTime:deleteTimeByCode",
             "Delete the manufacturing time record of one product.",
             {arg("materialCode", Str, Form::Text, "Product code.").required()})
          .destroys(),
      mapped("orvik_mfg_time_batch_seed", Call::AuthMutation,
             "manufacturingTime:batchCalculateTimes",
             "Calculate manufacturing times for all products that have sales orders since a "
             "date, and apply the fixed times of certain product groups. Manual times are kept. "
             "With dryRun true nothing is stored; the answer only reports what would change.",
             {arg("sinceDate", Str, Form::TextIfNonEmpty,
                  "Products with sales orders since this date, as YYYY-MM-DD (default "
                  "2024-01-01)."),
              arg("dryRun", Bool, Form::RawIfPresent, "Only report, store nothing.")}),
  };
}

}  // namespace orv::mcp
