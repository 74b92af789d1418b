// The AudioWorkletProcessor: one DAW form instance per node, fed one render quantum at a
// time. The compiled module comes in processorOptions; the controls come as messages.
import { Engine, workletName } from "./engine.js";

class OmbreluneProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, settings } = options.processorOptions;
    this.live = new Engine(module).live(sampleRate, settings);
    this.reported = -1;
    this.port.onmessage = (event) => this.live.set(event.data);
  }

  process(inputs, outputs) {
    const input = inputs[0][0]; // undefined while nothing is connected
    const [left, right] = outputs[0];
    this.live.run(input, left, right);
    // The latency the plugin reports, to the page whenever it changes.
    if (this.live.latency !== this.reported) {
      this.reported = this.live.latency;
      this.port.postMessage({ latency: this.reported });
    }
    return true;
  }
}

registerProcessor(workletName, OmbreluneProcessor);
