// Run in the page by its tests: holds every read of a file until
// window.openTestGate() is called, so that what a test does to a chosen
// file (delete it, change it) certainly comes first.
(() => {
  window.testGate = new Promise((open) => { window.openTestGate = open; });
  const realStream = Blob.prototype.stream;
  Blob.prototype.stream = function () {
    const blob = this;
    let reader = null;
    return new ReadableStream({ async pull(controller) {
      await window.testGate;
      reader = reader || realStream.call(blob).getReader();
      const { value, done } = await reader.read();
      if (done) controller.close(); else controller.enqueue(value);
    } });
  };
  // A small file is read whole.
  const realArrayBuffer = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = async function () {
    await window.testGate;
    return realArrayBuffer.call(this);
  };
})();
