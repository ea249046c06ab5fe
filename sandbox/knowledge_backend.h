// The backend functions and routes behind the lead, RFQ, e-mail and company
// knowledge tools (tools_knowledge_functions.cpp).
#pragma once

#include "internal.h"

namespace orv::sandbox {

// Lead finder, RFQ, mailbox, project, document, chat, supplier-rating and
// company-hint functions; each gives way to one already in the table.
void add_knowledge_functions(FunctionTable& table);
// The web app's mail-sending and file-download routes and the site's single
// wiki pages.
void add_knowledge_routes(std::array<Router, kServiceCount>& routers, State& st);
// POST /api/email/send with a batch body {"emails": [...], "rfqNumber"?}.
void send_mail_batch(const Session& who, const httplib::Request& req, httplib::Response& res);

}  // namespace orv::sandbox
