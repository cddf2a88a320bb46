// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Runs a WASI command module (wasm32-wasi) under Node's WASI:
//   node --no-warnings cmake/wasi/run.mjs MODULE.wasm [ARG...]
// The module is given its arguments and no environment, and it reaches two
// directories, each preopened under its own absolute path: the working
// directory and the temporary one (TMPDIR, else /tmp).  The paths a native
// program would be given in them work unchanged, absolute or relative to
// the working directory.  Its exit status is the runner's.
//
// Standard streams: Node puts a pipe it writes into itself (its stdout or
// stderr, once it prints anything there) into non-blocking mode, and a
// module's write into such a pipe fails as soon as the pipe is full, so the
// rest of its output is lost.  Each standard stream that is a pipe is
// therefore opened again through /proc/self/fd, which gives the module a
// blocking descriptor of the same pipe; files and terminals are passed on
// as they are.
//
// Faults: KALVOR_WASI_WRITE_FAULT=N:refuse makes the module's Nth write
// into a file (fd_write or fd_pwrite on a descriptor other than the
// standard streams, counted from 1) fail with ENOSPC, as a full disk does,
// having written nothing; N:short makes it write all but its last byte,
// which the module must then send again.  The runner says on stderr which
// write it changed.
import { fstatSync, openSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { resolve } from 'node:path';
import { WASI } from 'node:wasi';

const [modulePath, ...args] = process.argv.slice(2);
if (modulePath === undefined) {
  process.stderr.write('usage: node --no-warnings cmake/wasi/run.mjs MODULE.wasm [ARG...]\n');
  process.exit(2);
}

if (typeof WASI.prototype.getImportObject !== 'function') {
  process.stderr.write(`run.mjs: Node ${process.version}'s WASI has no getImportObject (Node 20 has)\n`);
  process.exit(2);
}

const blocking = (fd, flags) => (fstatSync(fd).isFIFO() ? openSync(`/proc/self/fd/${fd}`, flags) : fd);
const here = process.cwd();
const temporary = resolve(tmpdir());
const wasi = new WASI({
  version: 'preview1',
  args: [modulePath, ...args],
  env: {},
  preopens: { '.': here, [here]: here, [temporary]: temporary },
  stdin: blocking(0, 'r'),
  stdout: blocking(1, 'w'),
  stderr: blocking(2, 'w'),
  returnOnExit: true,
});
const imports = wasi.getImportObject();
let instance;

const fault = process.env.KALVOR_WASI_WRITE_FAULT;
if (fault) {
  const [, at, kind] = /^([1-9][0-9]*):(refuse|short)$/.exec(fault) ?? [];
  if (!at) {
    process.stderr.write(`run.mjs: KALVOR_WASI_WRITE_FAULT is '${fault}', not N:refuse or N:short\n`);
    process.exit(2);
  }
  const ENOSPC = 51;
  const calls = imports.wasi_snapshot_preview1;
  let writes = 0;
  // The call's other arguments are the same for fd_write and fd_pwrite: the
  // iovec array, its length, [the offset,] where the count goes.
  const faulty = (name) => {
    const real = calls[name];
    calls[name] = (fd, iovs, count, ...rest) => {
      if (fd <= 2 || ++writes !== Number(at)) return real(fd, iovs, count, ...rest);
      process.stderr.write(`run.mjs: ${kind === 'refuse' ? 'refused' : 'shortened'} write ${at} (${name})\n`);
      if (kind === 'refuse') return ENOSPC;
      const lengths = new DataView(instance.exports.memory.buffer, iovs + 4, 4);
      const length = lengths.getUint32(0, true);
      lengths.setUint32(0, Math.max(length - 1, 1), true);
      const status = real(fd, iovs, 1, ...rest);
      lengths.setUint32(0, length, true);
      return status;
    };
  };
  faulty('fd_write');
  faulty('fd_pwrite');
}

const module = new WebAssembly.Module(readFileSync(modulePath));
instance = new WebAssembly.Instance(module, imports);
process.exitCode = wasi.start(instance) ?? 0;
