// The demo bank page: every step is one or two requests to the agent on https://localhost:PORT,
// each a text/plain POST of "ExecMethod=NAME&P1=…" (a simple request: no preflight), read as text.
// The site-authentication answers come from the bank's own server (bank_helper.py), which holds the
// secrets; the page never sees them.
"use strict";

const $ = (id) => document.getElementById(id);
const bank = { config: null, replies: [] };
window.bank = bank;

// "||CODE||" or "||CODE||TEXT||" into { code, text }.
function parseReply(body) {
  const m = /^\|\|(-?\d+)\|\|(?:([\s\S]*)\|\|)?$/.exec(body);
  return m ? { code: Number(m[1]), text: m[2] === undefined ? null : m[2] } : { code: null, text: body };
}

function shorten(text, limit = 160) {
  return text.length <= limit ? text : text.slice(0, limit) + "… (" + text.length + " characters)";
}

function log(line, ok) {
  const li = document.createElement("li");
  li.textContent = line;
  li.className = ok ? "ok" : "fail";
  $("log").appendChild(li);
  li.scrollIntoView({ block: "nearest" });
}

// One request to the agent. The log names the method and the size sent, never the parameters
// (they may be a PIN or a password).
async function call(method, ...params) {
  const body = "ExecMethod=" + method + (params.length ? "" : "&")
    + params.map((p, i) => "&P" + (i + 1) + "=" + encodeURIComponent(p)).join("");
  const url = "https://localhost:" + bank.config.agentPort + "/";
  let reply;
  try {
    const response = await fetch(url, { method: "POST", body });
    reply = await response.text();
  } catch (e) {
    log(method + " (" + body.length + " bytes) failed: " + e.message, false);
    bank.replies.push({ method, error: String(e) });
    throw e;
  }
  const parsed = parseReply(reply);
  bank.replies.push({ method, reply });
  log(method + " (" + body.length + " bytes) → " + shorten(reply), parsed.code === 0);
  return parsed;
}

async function site(path, text) {
  const response = await fetch(path, { method: "POST", body: text });
  const answer = await response.text();
  log("bank server " + path + " → " + (response.ok ? "answered" : answer), response.ok);
  if (!response.ok)
    throw new Error(answer);
  return answer;
}

const flows = {
  // Opens the agent's gate with the handshake of its variant.
  async authenticate() {
    const variant = bank.config.variant;
    if (variant === 1 || variant === 2) {
      const challenge = await call("GetServerAuth");
      const answer = await site("/site/challenge", challenge.text);
      return (await call("VerifyServerResponse", answer)).text === "0";
    }
    if (variant === 3) {
      await call("GenAuthenCode");
      const code = await call("GetAuthenCodeData");
      const answer = await site("/site/code", code.text || "");
      return (await call("CheckAuthenResponse", answer)).text === "0";
    }
    log("variant " + variant + ": the agent has no gate", true);
    return true;
  },
  async openPfx() {
    await call("QueryPfxInfo", $("pfx-folder").value, $("pfx-file").value, $("pfx-password").value, "0", "0");
    return (await call("GetErrorCode")).text;
  },
  async selectSigner() {
    await call("SelectSigner", $("pfx-filter").value, "0", "0");
    return (await call("GetErrorCode")).text;
  },
  async signPfx() {
    const signed = await call("SignPkcs7", $("text").value, "0");
    const error = await call("GetErrorCode");
    return { signature: signed.text, error: error.text };
  },
  async subject() {
    return (await call("GetCertSubject")).text;
  },
  async setTokenType() {
    return (await call("SetTokenType", $("card-type").value)).text;
  },
  async login() {
    return (await call("Login", $("card-pin").value)).text;
  },
  async selectCert() {
    return (await call("SelectCert", $("card-cert").value)).text;
  },
  async signCard() {
    const result = await call("SignPKCS7", $("text").value);
    return { result: result.text, signature: (await call("GetPKCS7Data")).text };
  },
  async ifxSign() {
    const result = await call("IFXSign", $("ifx-doc").value, $("ifx-sig-id").value, $("ifx-ids").value);
    return { result: result.text, document: (await call("GetIfxSignData")).text };
  },
  async error() {
    const code = await call("GetErrorCode");
    const message = await call("GetErrorMsg");
    return { code: code.text, message: message.text };
  },
};
bank.flows = flows;
bank.call = call;

function sampleText() {
  const lines = ["Transfer instruction 轉帳指示", ""];
  for (let i = 1; lines.join("\n").length < 4000; i++)
    lines.push("Line " + i + ": pay 1,000.00 TWD to account 0012-345-678" + i + " (付款 " + i + ")");
  return lines.join("\n");
}

function showSize() {
  const bytes = new TextEncoder().encode($("text").value).length;
  $("text-size").textContent = bytes + " bytes of UTF-8; the agent signs them as UTF-16LE";
}

const buttons = {
  "authenticate": flows.authenticate, "pfx-open": flows.openPfx, "pfx-select": flows.selectSigner,
  "pfx-sign": flows.signPfx, "pfx-subject": flows.subject, "card-type-set": flows.setTokenType,
  "card-login": flows.login, "card-select": flows.selectCert, "card-sign": flows.signCard,
  "ifx-sign": flows.ifxSign, "error": flows.error,
};
for (const [id, flow] of Object.entries(buttons))
  $(id).addEventListener("click", () => flow().catch(() => {}));
$("clear").addEventListener("click", () => { $("log").textContent = ""; });
$("text").addEventListener("input", showSize);

bank.ready = (async () => {
  bank.config = await (await fetch("/site/config")).json();
  const params = new URLSearchParams(location.search);
  $("pfx-folder").value = params.get("folder") || bank.config.pfxFolder || "";
  $("pfx-file").value = params.get("file") || bank.config.pfxFile || "";
  $("text").value = sampleText();
  showSize();
  try {
    const version = await call("GetDLLVersion");
    $("status").textContent = "Agent " + version.text + " on port " + bank.config.agentPort
      + ", variant " + bank.config.variant;
  } catch (e) {
    $("status").textContent = "The agent does not answer on https://localhost:" + bank.config.agentPort
      + ". Is it running, does this browser trust its certificate (brisel3 --install-trust), and did you allow"
      + " this site to reach devices on your local network?";
  }
})();
