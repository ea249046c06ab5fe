#!/usr/bin/env bash
# The OAuth authorisation-code flow with PKCE (S256) against a running
# `orvcli mcp serve --http`, curl playing the browser and the client:
#   OAUTH_CLIENT_SECRET=... oauth_code_flow.sh BASE CLIENT_ID REDIRECT_URI
# Prints "authorization code flow: ok" when every step answered as expected.
set -euo pipefail
base=$1 client_id=$2 redirect=$3
secret=${OAUTH_CLIENT_SECRET:?}

fail() { echo "authorization code flow: $*" >&2; exit 1; }
# A step that fails on its own (curl, say) names itself.
trap 'fail "line $LINENO failed: $BASH_COMMAND"' ERR
b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
enc() { jq -rn --arg v "$1" '$v | @uri'; }

verifier=$(head -c 48 /dev/urandom | b64url)
challenge=$(printf '%s' "$verifier" | openssl dgst -sha256 -binary | b64url)
state=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')

# The browser: the authorisation endpoint answers with a redirect carrying the code.
location=$(curl -s -o /dev/null -w '%{redirect_url}' \
  "$base/oauth/authorize?response_type=code&client_id=$client_id&redirect_uri=$(enc "$redirect")&state=$state&code_challenge=$challenge&code_challenge_method=S256&resource=$(enc "$base/mcp")")
[[ $location == "$redirect?code="* ]] || fail "no code in the redirect: $location"
[[ $location == *"&state=$state" ]] || fail "state not returned: $location"
code=${location#*code=}
code=${code%%&*}
[[ ${#code} -eq 48 ]] || fail "code of unexpected form"

token_request() {
  curl -s -w '\n%{http_code}' "$base/oauth/token" \
    --data-urlencode grant_type=authorization_code --data-urlencode "client_id=$client_id" \
    --data-urlencode "client_secret=$secret" --data-urlencode "code=$code" \
    --data-urlencode "redirect_uri=$redirect" --data-urlencode "resource=$base/mcp" "$@"
}

# Without the verifier the code is refused, and stays for the rightful client.
answer=$(token_request)
[[ $answer == *'{"error":"invalid_grant"}'*400 ]] || fail "code accepted without its verifier: $answer"

answer=$(token_request --data-urlencode "code_verifier=$verifier")
[[ ${answer##*$'\n'} == 200 ]] || fail "token request refused: $answer"
token=$(printf '%s' "$answer" | head -n1 | sed -n 's/.*"access_token":"\([0-9a-f]*\)".*/\1/p')
[[ ${#token} -eq 64 ]] || fail "no access token in the answer"

# The code is single use.
answer=$(token_request --data-urlencode "code_verifier=$verifier")
[[ $answer == *'{"error":"invalid_grant"}'*400 ]] || fail "code redeemed twice: $answer"

# The token opens /mcp.
reply=$(curl -s -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}}}' \
  "$base/mcp")
[[ $reply == *KBL-0001* ]] || fail "the token did not open /mcp: $reply"
echo "authorization code flow: ok"
