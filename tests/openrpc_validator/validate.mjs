// Reads an OpenRPC document on standard input and validates it with the
// OpenRPC project's validator. Exit status 0 and "valid" when it passes;
// otherwise the validator's errors on standard error and status 1.
import { validateOpenRPCDocument } from "@open-rpc/schema-utils-js";

let text = "";
process.stdin.setEncoding("utf8");
for await (const chunk of process.stdin) text += chunk;

const result = validateOpenRPCDocument(JSON.parse(text));
if (result === true) {
  console.log("valid");
} else {
  console.error(result instanceof Error ? result.message : JSON.stringify(result, null, 2));
  process.exit(1);
}
