// Runs DOS cases in DOSBox-X, the WebAssembly build that the npm package
// `emulators` ships, inside this one Node process, one case after the other
// (a new emulator for each, about 80 ms of start-up once the engine is
// loaded). Driven by volpar_harness.py through standard input and output,
// one JSON object a line:
//
//   in:  {"id": n, "drive": "C.ZIP", "back": "FOLDER", "conf": "dosbox.conf text",
//         "timeout": seconds,
//         "steps": [{"wait": "text", "keys": [[code, pressed], ...]}, ...] or absent}
//   out: {"id": n, "transcript": "console text", "ended": true|false,
//         "trap": null | "engine error text", "timeout": true|false,
//         "error": null | "what failed in writing the drive back"}
//
// drive is a zip of drive C:'s files and folders (a folder left empty
// stays); the conf's autoexec mounts it and calls the case's batch file,
// which prints an end marker as its last line: the shell's EXIT fires no
// event. When the marker shows (or the time is up, or the engine traps),
// every file and folder of the drive is written below back, and the
// console's text so far is returned. steps, if given, type keys as a
// person does: once the batch has printed its begin marker, each step waits
// until its text shows on the console after the previous step's, then sends
// its key events (js-dos key codes: 65 = A, 257 = Enter, 340 = Shift).
//
// The engine traps now and then when a program ends (an engine fault, not
// the program's: an asynchronous sleep unwinds through DOS_Terminate): the
// error is reported as "trap" and this process ends, since the engine's
// state is lost; the harness starts another.
//
// usage: node dosbox_x_runner.js EMULATORS_PACKAGE_FOLDER
"use strict";
const fs = require("fs");
const path = require("path");
const readline = require("readline");

const dist = path.join(process.argv[2], "dist") + path.sep;
require(dist + "emulators.js");
const emulators = global.emulators;
emulators.pathPrefix = dist;

const BEGIN_MARKER = "@@VOLPAR-BEGIN";
const KEY_GAP = 15; // ms between two key events

let current = null; // the case running: {id, resolve}

function reply(message) {
  process.stdout.write(JSON.stringify(message) + "\n");
}

function failCurrent(error) {
  const text = String(error && error.stack ? error.stack : error).slice(0, 2000);
  if (current) current.trapped(text);
  else reply({id: null, trap: text});
  // The engine's state is gone with the error: this process ends.
  setTimeout(() => process.exit(3), 50);
}
process.on("uncaughtException", failCurrent);
process.on("unhandledRejection", failCurrent);

function writeBack(FS, from, to) {
  fs.mkdirSync(to, {recursive: true});
  for (const name of FS.readdir(from)) {
    if (name === "." || name === "..") continue;
    if (from === FS.cwd() && name === ".jsdos") continue;
    const source = from + "/" + name;
    const target = path.join(to, name);
    if (FS.isDir(FS.stat(source).mode)) writeBack(FS, source, target);
    else fs.writeFileSync(target, FS.readFile(source));
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function runCase(request) {
  const drive = new Uint8Array(fs.readFileSync(request.drive));
  const ci = await emulators.dosboxXNode([drive, request.conf]);
  let transcript = "";
  let trap = null;
  ci.events().onStdout((m) => { transcript += m; });
  ci.events().onMessage((type, ...args) => {
    if (type === "error") trap = trap || args.map(String).join(" ").slice(0, 2000);
  });
  const outcome = await new Promise((resolve) => {
    current = {
      trapped: (text) => { trap = trap || text; resolve("trap"); },
    };
    const deadline = Date.now() + request.timeout * 1000;
    (async () => {
      const steps = request.steps || [];
      let step = 0;
      let from = -1;
      while (true) {
        if (/@@VOLPAR-END[^\r\n]*\r?\n/.test(transcript)) return resolve("ended");
        if (trap) return resolve("trap");
        if (Date.now() > deadline) return resolve("timeout");
        if (step < steps.length) {
          if (from < 0) {
            const begin = transcript.indexOf(BEGIN_MARKER);
            if (begin >= 0) from = begin + BEGIN_MARKER.length;
          }
          const at = from < 0 ? -1 : transcript.indexOf(steps[step].wait, from);
          if (at >= 0) {
            for (const [code, pressed] of steps[step].keys) {
              ci.sendKeyEvent(code, pressed);
              await sleep(KEY_GAP);
            }
            from = at + steps[step].wait.length;
            step++;
            continue;
          }
        }
        await sleep(5);
      }
    })();
  });
  current = null;
  const FS = ci.transport.module.FS;
  let error = null;
  try {
    if (outcome !== "trap") writeBack(FS, FS.cwd(), request.back);
  } catch (e) {
    error = "writing the drive back: " + e.message;
  }
  reply({id: request.id, transcript, ended: outcome === "ended", trap: outcome === "trap" ? trap : null,
         timeout: outcome === "timeout", error});
  if (outcome === "trap") setTimeout(() => process.exit(3), 50);
  else {
    await Promise.race([ci.exit(), sleep(2000)]);
  }
}

const queue = [];
let busy = false;
async function pump() {
  if (busy) return;
  busy = true;
  while (queue.length) await runCase(queue.shift());
  busy = false;
}

readline.createInterface({input: process.stdin}).on("line", (line) => {
  if (!line.trim()) return;
  queue.push(JSON.parse(line));
  pump();
}).on("close", async () => {
  while (busy || queue.length) await sleep(20);
  process.exit(0);
});
