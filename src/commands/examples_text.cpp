// The fixed text printed by `orvcli examples`: every command group with
// typical invocations, for people and for AI agents reading it in one go.
#include "commands/examples_text.h"

namespace orv::commands {
namespace {

// One raw literal per section keeps each piece small (some compilers limit
// the size of a single literal) and the source easy to scan.
constexpr char kExamples[] =
    // title
    R"EX(╔══════════════════════ orvcli — Complete Usage Examples ══════════════════════╗
║                Every command an AI agent or user can execute                 ║
╚══════════════════════════════════════════════════════════════════════════════╝
)EX"
    // AUTHENTICATION
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  AUTHENTICATION
  ──────────────

  # Log in: prompts for email and password (the password is not echoed)
  orvcli login

  # Log in with the email given; the password is still prompted for
  orvcli login --email jane.doe@example.com
  orvcli login -e jane.doe@example.com

  # Log in from a script: the password on standard input, never in the command line
  pass show orvik/jane | orvcli login --email jane.doe@example.com --password-stdin

  # Use a session token from the environment for one run (nothing is saved)
  ORVIK_TOKEN=<session-token> orvcli materials list

  # Show who is logged in
  orvcli whoami
  orvcli whoami -o json

  # Show the configuration in force (file, URLs, output format, login)
  orvcli config

  # Point orvcli at your company's deployment, and choose the output format
  orvcli config set base_url https://app.example.com
  orvcli config set convex_url https://deployment.example.com
  orvcli config set output_format json
  orvcli config get base_url
  orvcli config unset output_format

  # Log out (forgets the stored session)
  orvcli logout

  # Print the version
  orvcli version
)EX"
    // MATERIALS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  MATERIALS
  ─────────

  # List all materials
  orvcli materials list
  orvcli mat list

  # List at most 20 materials
  orvcli materials list --limit 20
  orvcli mat list -n 20

  # Export all materials to CSV
  orvcli materials list -o csv > materials.csv

  # Only the material codes, through a JSON filter
  orvcli materials list -o json | jq -r '.[].code'

  # Get one material by code
  orvcli materials get CAB-H05VV-3G15

  # Search materials by name or code
  orvcli materials search "cable 3x1.5"
  orvcli mat search CON-M12 -n 10

  # Material properties (cable specs etc.)
  orvcli materials properties CAB-H05VV-3G15

  # Reference photos of a material
  orvcli materials photos CAB-H05VV-3G15

  # Update lead time (days), safety stock and priority
  orvcli materials update CAB-H05VV-3G15 --lead-time 14 --safety-stock 500 --priority high

  # Clear the priority
  orvcli materials update CAB-H05VV-3G15 --priority ""

  # Commodities: list them, latest price, price history
  orvcli commodity list
  orvcli commodity latest copper
  orvcli com prices copper --start 2025-01-01 --end 2025-03-31

  # Commodity cost breakdown of one unit of a material
  orvcli commodity cost CAB-H05VV-3G15
  orvcli commodity cost CAB-H05VV-3G15 --date 2025-03-01

  # Commodity weights of the materials (grams per unit)
  orvcli commodity weights --commodity copper
)EX"
    // RECIPES / BOM
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  RECIPES / BOM
  ─────────────

  # List all recipes (bills of materials)
  orvcli recipes list
  orvcli bom list

  # Get a recipe with its components
  orvcli recipes get RCP-ASM-2201

  # Export all recipes to CSV
  orvcli bom list -o csv > recipes.csv
)EX"
    // SALES ORDERS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  SALES ORDERS
  ────────────

  # List sales orders
  orvcli sales-orders list
  orvcli so list

  # Only the open orders, through a JSON filter
  orvcli so list -o json | jq '.[] | select(.status == "open")'

  # Get one sales order
  orvcli sales-orders get SO-2025-0412
)EX"
    // PRODUCTION ORDERS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  PRODUCTION ORDERS
  ─────────────────

  # List production orders
  orvcli production-orders list
  orvcli po list

  # Get one production order by its fiche number
  orvcli production-orders get 0000815

  # Export production orders to CSV
  orvcli po list -o csv > production-orders.csv
)EX"
    // PURCHASE ORDERS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  PURCHASE ORDERS
  ───────────────

  # List purchase orders
  orvcli purchase-orders list
  orvcli pur list

  # Get one purchase order
  orvcli purchase-orders get PUR-2025-0077
)EX"
    // INVOICES & PAYMENTS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  INVOICES & PAYMENTS
  ───────────────────

  # List invoices
  orvcli invoices list
  orvcli inv list -o json

  # Get an invoice, its lines and its payments
  orvcli invoices get INV-2025-0311
  orvcli invoices lines INV-2025-0311
  orvcli invoices payments INV-2025-0311

  # Latest currency rates
  orvcli invoices rates
)EX"
    // ACCOUNTS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  ACCOUNTS
  ────────

  # List all accounts (customers and suppliers)
  orvcli accounts list
  orvcli acc list -o csv > accounts.csv

  # Search accounts by name
  orvcli accounts search "Nordwerk"
)EX"
    // EMPLOYEES
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  EMPLOYEES
  ─────────

  # List all employees
  orvcli employees list
  orvcli emp list

  # Names of one department, through a JSON filter
  orvcli emp list -o json | jq -r '.[] | select(.department == "Assembly") | .name'

  # Get one employee by code
  orvcli employees get E-1042
)EX"
    // INVENTORY & BOX SCANNING
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  INVENTORY & BOX SCANNING
  ────────────────────────

  # List inventory labels
  orvcli inventory labels

  # Counting sessions: list, start one, scan a box into it
  orvcli inventory counting-list
  orvcli inventory counting-start "Year-end count 2025"
  orvcli inventory counting-scan c570000000000000000000000000021 BOX-000123 --qty 250

  # Label information of a box
  orvcli box info BOX-000123

  # Goods received: record the box entrance
  orvcli box entrance BOX-000123

  # Box used by a production order (and ended with --end)
  orvcli box usage BOX-000123 --ficheno 0000815
  orvcli box usage BOX-000124 --ficheno 0000815 --end

  # Box finished, shipped to a customer, or a scan cancelled
  orvcli box end BOX-000123
  orvcli box shipment BOX-000123 C-00042
  orvcli box cancel BOX-000123

  # Delivery note information
  orvcli delivery-notes info DN-2025-0190
  orvcli dnote info DN-2025-0190
)EX"
    // CHECKLISTS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  CHECKLISTS
  ──────────

  # List checklist templates
  orvcli checklists templates
  orvcli cl templates

  # Get a template with its items
  orvcli checklists template t570000000000000000000000000001

  # List checklist runs, all or of one template
  orvcli checklists runs
  orvcli checklists runs --template t570000000000000000000000000001

  # Get a run with its item values
  orvcli checklists run u570000000000000000000000000001
)EX"
    // CALIBRATION
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  CALIBRATION
  ───────────

  # List calibration templates
  orvcli calibration templates
  orvcli cal templates -o json

  # List calibration records
  orvcli calibration records

  # List overdue calibrations
  orvcli calibration overdue
)EX"
    // QUALITY
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  QUALITY
  ───────

  # List quality concerns
  orvcli quality concerns
  orvcli qa concerns -o csv > concerns.csv

  # Get one concern
  orvcli quality concern c570000000000000000000000000001

  # Create a quality concern (severity: low, medium, high, critical)
  orvcli quality concern-create --title "Crimp height out of tolerance" --description "Lot L2417, station 3" --severity high

  # Non-conformance reports, final inspections, quick reports
  orvcli quality non-conformances
  orvcli quality inspections
  orvcli quality reports
)EX"
    // MANUFACTURING
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  MANUFACTURING
  ─────────────

  # List machines
  orvcli manufacturing machines
  orvcli mfg machines

  # Get one machine
  orvcli manufacturing machine n570000000000000000000000000001

  # Test tools with their calibration due dates
  orvcli mfg tools

  # Competency definitions and employee assignments
  orvcli mfg competencies
  orvcli mfg employee-competencies

  # Shift templates, tooling, sensor-enabled stations
  orvcli mfg shifts
  orvcli mfg tooling
  orvcli mfg stations
)EX"
    // DOCUMENTS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  DOCUMENTS
  ─────────

  # List internal documents (drawings, BOMs, work instructions)
  orvcli documents internal
  orvcli docs internal

  # Get one internal document
  orvcli documents internal-get i580000000000000000000000000001

  # Supplier documents and company certificates
  orvcli documents supplier
  orvcli documents certificates

  # Download a stored file by its storage id
  orvcli documents download kg2hrn1002drawingrevd ./HRN-1002-drawing.pdf
)EX"
    // ERP SYNC
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  ERP SYNC
  ────────

  # Trigger a full ERP sync (runs asynchronously on the agent)
  orvcli erp sync

  # Sync only some entities
  orvcli erp sync --entities materials
  orvcli erp sync --entities materials,salesOrders
  orvcli erp sync --entities invoices

  # Agent health and sync status
  orvcli erp status

  # ERP connectivity check (login, TCP, MSSQL)
  orvcli erp check

  # Fetch from the ERP without writing to the platform
  orvcli erp fetch

  # Recent sync runs and their logs
  orvcli erp runs
  orvcli erp logs
  orvcli erp logs --run run-20240601-030000-a1

  # Status and run history of the Hetzner microservices
  orvcli services status
  orvcli svc history erp-sync --limit 10
  orvcli services recent

  # ERPNext: configure the connection (keys from User Settings > API Access)
  orvcli erpnext config --url <erpnext-url> --key <api-key> --secret <api-secret>
  orvcli erpnext config --show
  orvcli enx check

  # ERPNext items, sales orders, work orders, purchase orders, customers, stock
  orvcli erpnext items list
  orvcli erpnext items get CAB-H05VV-3G15
  orvcli erpnext items create --code CAB-H05VV-3G25 --name "H05VV-F 3G2.5 cable" --uom m
  orvcli enx so list
  orvcli erpnext sales-orders create --customer "Nordwerk Kabelsysteme GmbH" --item ASM-2201 --qty 100 --rate 12.5 --delivery-date 2025-06-30
  orvcli erpnext work-orders create --item ASM-2201 --qty 50 --bom BOM-ASM-2201-001
  orvcli erpnext purchase-orders list
  orvcli erpnext customers create --name "Nordwerk Kabelsysteme GmbH"
  orvcli erpnext stock list

  # ERPNext sync and migration jobs
  orvcli erpnext sync
  orvcli erpnext sync-to-erpnext --entities items,customers
  orvcli erpnext sync-from-erpnext
  orvcli erpnext import --entities items,customers,boms

  # Find ERPNext records unknown to Orvik (dry run), then delete them
  orvcli erpnext cleanup --entities items
  orvcli erpnext cleanup --entities items --execute
)EX"
    // LEAD GENERATION
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  LEAD GENERATION
  ───────────────

  # List prospect companies and get one
  orvcli leads companies
  orvcli leads company l570000000000000000000000000001

  # Create, update and delete a company
  orvcli leads company-create --name "Alpenkabel AG" --domain alpenkabel.example --industry "Cable assembly"
  orvcli leads company-update l570000000000000000000000000001 --status contacted --notes "Asked for RFQ in Q3"
  orvcli leads company-delete l570000000000000000000000000002

  # List contacts, all or of one company
  orvcli leads contacts
  orvcli leads contacts --company l570000000000000000000000000001

  # Search jobs: list them, create one, let the bot process pending jobs
  orvcli leads searches
  orvcli leads search-create --query "wire harness manufacturers" --industry automotive --country DE
  orvcli leads bot-trigger

  # Outreach drafts and email templates
  orvcli leads outreach
  orvcli leads outreach-templates
)EX"
    // EMAIL
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  EMAIL
  ─────

  # List inbox emails and get one
  orvcli email inbox
  orvcli email get x570000000000000000000000000001

  # Trigger the mailbox sync (Office 365) and check its status
  orvcli email sync
  orvcli email sync-status

  # Send an email
  orvcli email send --to buyer@customer.example --subject "Order SO-2025-0412" --body "Your order ships on Friday." --cc sales@example.com

  # Email-derived tasks and AI-extracted data (orders, RFQs)
  orvcli email tasks
  orvcli email extracts

  # Email accounts
  orvcli email credentials
)EX"
    // FILE SERVER (SMB) — READ ONLY
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  FILE SERVER (SMB) — READ ONLY
  ─────────────────────────────

  # List the share's root folder, or another folder
  orvcli files ls
  orvcli fs ls /Drawings

  # Show one level of a folder as a tree
  orvcli files tree /Drawings/2025

  # Download a file (into the current folder, or to a path of your choice)
  orvcli files download "/Drawings/2025/ASM-2201 rev C.pdf"
  orvcli smb download /Drawings/2025/ASM-2201.step ./ASM-2201.step

  # Test file server connectivity
  orvcli files test
)EX"
    // WIKI / KNOWLEDGE BASE
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  WIKI / KNOWLEDGE BASE
  ─────────────────────

  # List categories and pages
  orvcli wiki categories
  orvcli wiki pages
  orvcli wiki pages --category wc1

  # Read a page
  orvcli wiki page w570000000000000000000000000001

  # Create, update and delete a page
  orvcli wiki page-create --title "Crimping guide" --content "Check crimp height every 500 parts." --category wc1
  orvcli wiki page-update w570000000000000000000000000001 --content "Check crimp height every 250 parts."
  orvcli wiki page-delete wp1
)EX"
    // CHAT
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  CHAT
  ────

  # List chat topics
  orvcli chat topics

  # Read the messages of a topic
  orvcli chat messages h570000000000000000000000000001

  # Send a message (quote it: it is one argument)
  orvcli chat send h570000000000000000000000000001 "Machine 4 is back online"

  # Create a topic
  orvcli chat topic-create "Night shift handover"
)EX"
    // SURVEYS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  SURVEYS
  ───────

  # List surveys
  orvcli surveys list

  # Get a survey and its responses
  orvcli surveys get sv1
  orvcli surveys responses sv1
)EX"
    // SUPPLIERS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  SUPPLIERS
  ─────────

  # Supplier material code mappings
  orvcli suppliers codes
  orvcli sup codes -o csv > supplier-codes.csv

  # Map our material code to a supplier's code
  orvcli suppliers code-create --our-code CAB-H05VV-3G15 --supplier-code 7701-315 --supplier "Nordic Metals, Ltd." --mfr-pn H05VVF3G15

  # Delete a mapping
  orvcli suppliers code-delete s570000000000000000000000000001

  # Supplier ratings, rating criteria, prospective suppliers
  orvcli suppliers ratings
  orvcli suppliers rating-criteria
  orvcli suppliers prospective
)EX"
    // ORGANIZATION
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  ORGANIZATION
  ────────────

  # Organization info, users, chart and subscription
  orvcli org info
  orvcli org users
  orvcli org chart
  orvcli org subscription

  # Personal todo list
  orvcli todo list
  orvcli todo create --text "Order M12 connectors" --due 2025-04-15 --list Purchasing
  orvcli todo done td5900000000000000000000000000001
  orvcli todo undone td5900000000000000000000000000001
  orvcli todo update td5900000000000000000000000000001 --due 2025-04-30
  orvcli todo delete td5900000000000000000000000000001

  # Backups: status and mount health, manual run, configuration
  orvcli backup status
  orvcli backup trigger
  orvcli backup config

  # Outbound webhooks
  orvcli webhook list
  orvcli webhook create --name "ERP bridge" --url https://hooks.example.com/orvik --events material.created,salesOrder.updated
  orvcli webhook update wh5900000000000000000000000000001 --enabled=false
  orvcli webhook delete wh5900000000000000000000000000001
  orvcli webhook deliveries --webhook wh5900000000000000000000000000001 --limit 20
)EX"
    // PROJECTS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  PROJECTS
  ────────

  # List projects
  orvcli projects list
  orvcli proj list -o json

  # Get a project with its material assignments
  orvcli projects get pj1
)EX"
    // QUOTATIONS & RFQ
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  QUOTATIONS & RFQ
  ────────────────

  # List quotation projects and get one
  orvcli quotations list
  orvcli quote get pj1

  # RFQ responses
  orvcli rfq rfq-responses
)EX"
    // LABEL PRINTING
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  LABEL PRINTING
  ──────────────

  # Interactive label wizard: material, supplier, details, preview
  orvcli labels print

  # Send the wizard's label straight to a printer
  orvcli labels print | lp -d <printer> -o raw

  # Quick box label without the wizard (CPCL on standard output)
  orvcli labels quick --material CAB-H05VV-3G15 --supplier "Nordic Metals, Ltd." --qty 500 --lot L2417 --box 12

  # Also save the label to a file
  orvcli label quick --material CAB-H05VV-3G15 --qty 500 --file box-12.cpcl

  # Recently printed labels
  orvcli labels list
)EX"
    // INTERACTIVE CHAT MODE
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  INTERACTIVE CHAT MODE
  ─────────────────────

  # Start the interactive mode
  orvcli interactive
  orvcli i

  # Then type short phrases at the prompt, for example:
  materials
  material cable
  so list
  sync status
  ls /Drawings
  query dashboard:searchMaterials {"query":"cable"}
  help
  quit
)EX"
    // JSON-RPC SERVER (for AI agents / programmatic access)
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  JSON-RPC SERVER (for AI agents / programmatic access)
  ─────────────────────────────────────────────────────

  # Start the JSON-RPC server on localhost (default port 8400)
  orvcli rpc serve
  orvcli rpc serve --port 9000

  # Call a method over HTTP
  curl -s http://localhost:8400/rpc -H 'Content-Type: application/json' -d '{"jsonrpc":"2.0","id":1,"method":"materials.list"}'

  # Send a batch: a JSON array of requests, answered by an array of responses
  curl -s http://localhost:8400/rpc -H 'Content-Type: application/json' -d @batch.json

  # Health check
  curl -s http://localhost:8400/health

  # Call a method once from the command line
  orvcli rpc call materials.list
  orvcli rpc call materials.search '{"query":"cable"}'

  # MCP server for Claude Desktop, Claude Code, Cursor (stdio)
  orvcli mcp serve

  # MCP over HTTP on localhost, bearer secret read from the environment
  read -rs ORVIK_MCP_SECRET && export ORVIK_MCP_SECRET
  orvcli mcp serve --http 127.0.0.1:8322
)EX"
    // RAW CONVEX CALLS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  RAW CONVEX CALLS
  ────────────────

  # Call any backend query by its function path
  orvcli rpc query dashboard:listMaterials
  orvcli rpc query dashboard:searchMaterials '{"query":"cable"}'

  # Count invoices with a JSON filter
  orvcli rpc query dashboard:listInvoices | jq length

  # Call any backend mutation
  orvcli rpc mutation dashboard:updateMaterialFieldsByCode '{"code":"CAB-H05VV-3G15","leadTimeDays":14}'
)EX"
    // OUTPUT FORMATS
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  OUTPUT FORMATS
  ──────────────

  # Table (the default): aligned columns, long cells cut with "..."
  orvcli materials search cable
    CODE            NAME                  UNIT  GROUP
    --------------  --------------------  ----  -----
    CAB-H05VV-3G15  H05VV-F 3G1.5 cable   m     CBL01
    CAB-H07RN-5G25  H07RN-F 5G2.5, black  m     CBL01

    (2 rows)

  # JSON: the backend's answer, indented, keys sorted
  orvcli materials search cable -o json
    [
      {
        "code": "CAB-H05VV-3G15",
        "groupCode": "CBL01",
        "name": "H05VV-F 3G1.5 cable",
        "unit": "m"
      },
      {
        "code": "CAB-H07RN-5G25",
        "groupCode": "CBL01",
        "name": "H07RN-F 5G2.5, black",
        "unit": "m"
      }
    ]

  # CSV: a header line; cells holding commas or quotes are quoted
  orvcli materials search cable -o csv
    CODE,NAME,UNIT,GROUP
    CAB-H05VV-3G15,H05VV-F 3G1.5 cable,m,CBL01
    CAB-H07RN-5G25,"H07RN-F 5G2.5, black",m,CBL01

  # The flag goes after any command word, with or without "="
  orvcli -o json materials list
  orvcli materials list --output=csv

  # Format names ignore letter case
  orvcli materials list -o JSON
)EX"
    // SHELL COMPLETION
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  SHELL COMPLETION
  ────────────────

  # Bash: load into the current shell, or install for every session
  source <(orvcli completion bash)
  orvcli completion bash > ~/.local/share/bash-completion/completions/orvcli

  # Zsh
  orvcli completion zsh > "${fpath[1]}/_orvcli"

  # Fish
  orvcli completion fish | source
  orvcli completion fish > ~/.config/fish/completions/orvcli.fish

  # PowerShell
  orvcli completion powershell | Out-String | Invoke-Expression
)EX"
    // INSTALLATION
    R"EX(
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

  INSTALLATION
  ────────────

  # Install the Debian package (built with cpack -G DEB in a build folder)
  sudo apt install ./orvcli_<version>_amd64.deb

  # Build from source (C++20 compiler, CMake, Ninja) and install into /usr/local
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build
  sudo cmake --install build

  # Cross-build one executable per operating system and processor into dist/
  mkdir -p dist
  for target in linux-amd64 linux-arm64 darwin-amd64 darwin-arm64; do
    cmake -S . -B build-$target -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$target.cmake
    cmake --build build-$target
    cp build-$target/orvcli dist/orvcli-$target
  done
  cmake -S . -B build-windows-amd64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/windows-amd64.cmake
  cmake --build build-windows-amd64
  cp build-windows-amd64/orvcli.exe dist/orvcli-windows-amd64.exe

  # The result: one file per target, named program-os-processor
  ls dist
    orvcli-darwin-amd64  orvcli-darwin-arm64  orvcli-linux-amd64
    orvcli-linux-arm64   orvcli-windows-amd64.exe

  # Update to the latest published version
  orvcli update

  # Show every example (this text)
  orvcli examples
)EX";

}  // namespace

// The sections of kExamples are adjacent string literals, which the compiler joins into one array
// before the program runs, so nothing is assembled or allocated here. The array has static storage
// duration: the view stays valid for the whole run, and callers may keep it without copying the
// text. Each section after the title opens with a line break straight after its `R"EX(`, which
// gives the blank line between sections, and closes with one before `)EX"`. A new section has to
// keep both, or its rule line runs on from the text before it. The sequence `)EX"` inside a
// section would end its literal early.
std::string_view examples_text() {
  // sizeof counts the closing NUL that the language adds once, after the last joined literal, so
  // one is taken off to keep it out of the output: for "ab\n" sizeof gives 4 and the view holds 3
  // characters. The length is in bytes, not in visible characters; a box-drawing character such as
  // "═" takes three in UTF-8. This works only while kExamples is an array. Declared as a `const
  // char*`, sizeof would give the size of the pointer, and with 8-byte pointers the view would
  // stop after 7 bytes.
  return {kExamples, sizeof(kExamples) - 1};
}

}  // namespace orv::commands
