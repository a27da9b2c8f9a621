// A stand-in for navigator.serial in the demo and the tests, loaded by page.js when the
// page's address has ?board=URL: the one port it offers is a WebSocket to URL, where
// web/bridge.py carries the bytes to and from a virtual board's pseudo-terminal. It keeps
// the parts of the Web Serial interface that the page uses, and their behaviour in Chrome:
// requestPort() only in a click (else a SecurityError), and a NotFoundError when the user
// picks nothing (refuse=1 in the address); getPorts() lists the port only once granted
// (granted=1: granted before, as a classroom's policy does); open() takes the line's
// settings (kept in lastOpen for the tests); the end of the board's connection errors the
// readable stream ("The device has been lost.") and fires disconnect.
'use strict';
(function () {
  const query = new URLSearchParams(location.search);
  const url = query.get('board');
  const refuse = query.get('refuse') === '1';
  let granted = query.get('granted') === '1';

  const lost = () => new DOMException('The device has been lost.', 'NetworkError');

  class StandinPort extends EventTarget {
    constructor() {
      super();
      this.socket = null;
      this.readable = null;
      this.writable = null;
    }

    getInfo() {
      return { usbVendorId: 0x2341, usbProductId: 0x0043 };  // an Arduino Uno
    }

    async open(options) {
      if (this.socket) throw new DOMException('The port is already open.', 'InvalidStateError');
      if (!options || !options.baudRate) throw new TypeError('baudRate is required');
      serial.lastOpen = Object.assign({}, options);
      const socket = new WebSocket(url);
      socket.binaryType = 'arraybuffer';
      await new Promise((done, fail) => {
        socket.onopen = done;
        socket.onerror = () => fail(new DOMException('Failed to open serial port.', 'NetworkError'));
      });
      this.socket = socket;
      let incoming = null;
      this.readable = new ReadableStream({
        start(controller) { incoming = controller; },
        cancel() { /* the bytes still coming are dropped, as a cancelled read drops them */ },
      });
      socket.onmessage = (event) => {
        try { incoming.enqueue(new Uint8Array(event.data)); } catch (error) { /* cancelled */ }
      };
      socket.onclose = () => {
        if (this.socket !== socket) return;  // closed by the page
        try { incoming.error(lost()); } catch (error) { /* cancelled */ }
        this.dispatchEvent(new Event('disconnect'));
        serial.dispatchEvent(new Event('disconnect'));
      };
      this.writable = new WritableStream({
        write(chunk) {
          if (socket.readyState !== WebSocket.OPEN) throw lost();
          socket.send(chunk);
        },
      });
    }

    async close() {
      const socket = this.socket;
      this.socket = null;
      this.readable = null;
      this.writable = null;
      if (socket) socket.close();
    }
  }

  const port = new StandinPort();
  const serial = new EventTarget();
  serial.standin = true;
  serial.lastOpen = null;
  serial.requests = 0;
  serial.getPorts = async () => (granted ? [port] : []);
  serial.requestPort = async () => {
    serial.requests += 1;
    if (navigator.userActivation && !navigator.userActivation.isActive) {
      throw new DOMException('Must be handling a user gesture to show a permission request.',
                             'SecurityError');
    }
    if (refuse) throw new DOMException('No port selected by the user.', 'NotFoundError');
    granted = true;
    return port;
  };
  Object.defineProperty(navigator, 'serial', { value: serial, configurable: true });
})();
