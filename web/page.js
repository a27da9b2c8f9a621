// The page around pinvista's web build: the status line, the Connect button, the program's
// output, and Module.pvSerial, the serial port that src/link/serial_web.cpp drives.
//
// pvSerial.open() gives the program a port: one the page was granted before (getPorts, no
// click), else the one the user picks after a click on Connect (requestPort needs that
// click); a refused pick waits for the next click. It opens at 9600 8N1. A reader keeps
// filling a queue that read() empties at once, as a non-blocking read does; write() sends
// in order, one write after the other. The port's disconnect or its stream's end or error
// marks it gone: read() then gives 0, once the bytes that came before are read.
//
// With ?board=URL the page is the demo: web/standin.js stands in for navigator.serial with
// a port that is a WebSocket to the bridge (web/bridge.py) of a virtual board.
'use strict';
(function () {
  const statusLine = document.getElementById('status');
  const connectButton = document.getElementById('connect');
  const canvas = document.getElementById('canvas');
  const output = document.getElementById('output');

  const TEXTS = {
    'loading': 'Loading pinvista…',
    'no-serial': 'This browser has no Web Serial: open the page in Chrome or Edge on a ' +
                 'desktop, from an https:// address or http://localhost.',
    'waiting': 'Click Connect and choose the board’s serial port.',
    'refused': 'No port was chosen. Click Connect to choose the board’s serial port.',
    'failed': 'The port could not be opened. Close any other program using it, then click Connect.',
    'opening': 'Opening the port at 9600 baud…',
    'running': 'Connected: polling the board. Escape in the panel ends.',
    'lost': 'The board was lost (unplugged or ended): the panel keeps its last values. ' +
            'Plug it back in and reload the page.',
    'ended': 'Ended. Reload the page to start again.',
    'exited': 'pinvista ended with status',
  };

  function say(state, detail) {
    statusLine.dataset.state = state;
    statusLine.textContent = TEXTS[state] + (detail !== undefined ? ' ' + detail : '');
  }

  // The program's lines, the last KEPT_LINES of them (a long session's clicks outside the
  // buttons each print one).
  const KEPT_LINES = 500;
  const lines = [];
  function show(line) {
    lines.push(line);
    if (lines.length > KEPT_LINES) lines.splice(0, lines.length - KEPT_LINES);
    output.textContent = lines.join('\n') + '\n';
    output.scrollTop = output.scrollHeight;
  }

  const LINE = { baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' };
  const ports = [];  // by the number the program holds

  // The port the user picks after the next click on Connect, or null when none is picked.
  function pickAfterClick() {
    return new Promise((done) => {
      connectButton.disabled = false;
      connectButton.focus();
      connectButton.onclick = () => {
        connectButton.onclick = null;
        connectButton.disabled = true;
        // Called in the click itself: the browser asks for the user's gesture.
        navigator.serial.requestPort().then(done, (error) => {
          show('pinvista page: no port: ' + error.message);
          done(null);
        });
      };
    });
  }

  function markGone(entry, reason) {
    if (entry.gone) return;
    entry.gone = true;
    entry.reason = reason.replace(/\.$/, '');  // the program's message goes on after it
    if (!entry.closing) say('lost');
  }

  async function readAll(entry) {
    try {
      for (;;) {
        const { value, done } = await entry.reader.read();
        if (done) break;
        if (value && value.length) entry.chunks.push(value);
      }
      markGone(entry, 'the port\'s stream ended');
    } catch (error) {
      markGone(entry, error.message || String(error));
    }
  }

  const pvSerial = {
    async open() {
      if (!('serial' in navigator) || !navigator.serial) {
        say('no-serial');
        return -1;
      }
      let port = null;
      try {
        port = (await navigator.serial.getPorts())[0] || null;
      } catch (error) {
        port = null;
      }
      let waiting = 'waiting';
      for (;;) {
        if (!port) {
          say(waiting);
          port = await pickAfterClick();
          if (!port) {
            waiting = 'refused';
            continue;
          }
        }
        say('opening');
        try {
          await port.open(LINE);
          break;
        } catch (error) {
          show('pinvista page: cannot open the port: ' + error.message);
          port = null;
          waiting = 'failed';
        }
      }
      const entry = {
        port, reader: port.readable.getReader(), writer: port.writable.getWriter(),
        chunks: [], offset: 0, writing: Promise.resolve(), gone: false, closing: false,
        reason: '',
      };
      port.addEventListener('disconnect', () => markGone(entry, 'the port was disconnected'));
      readAll(entry);
      ports.push(entry);
      say('running');
      canvas.focus();
      return ports.length - 1;
    },

    // Up to `count` bytes into heap[at...]: how many, or -1 when none is waiting, 0 when
    // the port is gone.
    read(n, heap, at, count) {
      const entry = ports[n];
      if (!entry) return 0;
      if (entry.chunks.length === 0) return entry.gone ? 0 : -1;
      const chunk = entry.chunks[0];
      const end = Math.min(chunk.length, entry.offset + count);
      heap.set(chunk.subarray(entry.offset, end), at);
      const got = end - entry.offset;
      entry.offset = end;
      if (entry.offset === chunk.length) {
        entry.chunks.shift();
        entry.offset = 0;
      }
      return got;
    },

    // Queues the bytes after the writes before them; -1 when the port is gone.
    write(n, bytes) {
      const entry = ports[n];
      if (!entry || entry.gone) return -1;
      entry.writing = entry.writing.then(() => entry.writer.write(bytes))
        .catch((error) => markGone(entry, error.message || String(error)));
      return bytes.length;
    },

    reason(n) {
      return ports[n] ? ports[n].reason : 'no such port';
    },

    async close(n) {
      const entry = ports[n];
      if (!entry) return;
      entry.closing = true;
      try { await entry.reader.cancel(); } catch (error) { /* gone already */ }
      entry.reader.releaseLock();
      try { await entry.writing; await entry.writer.close(); } catch (error) { /* gone */ }
      try { entry.writer.releaseLock(); } catch (error) { /* released */ }
      try { await entry.port.close(); } catch (error) { /* gone */ }
      say('ended');
    },
  };

  window.Module = {
    canvas,
    thisProgram: 'pinvista',
    screenIsReadOnly: true,  // the screen's pixels stay in memory between frames (web/compat)
    keyboardListeningElement: canvas,  // Escape reaches the program where the panel has the focus
    print: show,
    printErr: show,
    pvSerial,
    setStatus() {},  // the loader's progress: the status line says what the page is doing
    onExit(status) {
      connectButton.disabled = true;
      if (status !== 0 && statusLine.dataset.state !== 'no-serial') say('exited', status);
    },
  };
  canvas.addEventListener('click', () => canvas.focus());
  // The browser plays no sound before the page's first click: the sound the program plays
  // then is simply not heard, as when no mixing channel is free.
  // An exit() inside a wait (the port's open) ends the program by a rejection too.
  window.addEventListener('unhandledrejection', (event) => {
    const name = event.reason && event.reason.name;
    if (name === 'NotAllowedError' || name === 'ExitStatus') event.preventDefault();
  });

  function load(src) {
    return new Promise((done, fail) => {
      const script = document.createElement('script');
      script.src = src;
      script.onload = done;
      script.onerror = () => fail(new Error('cannot load ' + src));
      document.body.appendChild(script);
    });
  }

  const board = new URLSearchParams(location.search).get('board');
  (board ? load('standin.js') : Promise.resolve())
    .then(() => load('pinvista.js'))
    .catch((error) => { say('failed', error.message); });
})();
