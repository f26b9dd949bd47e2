// Peer for `brolt cast -m openai/m`: Node's fetch posts a streamed chat completion and feeds the
// event stream to eventsource-parser, writing the first choice's delta content.
// Usage: node openai.mjs http://127.0.0.1:PORT/v1 [PROMPT]
import { createParser } from 'eventsource-parser';

const [base, prompt = 'hello'] = process.argv.slice(2);

const reply = await fetch(`${base}/chat/completions`, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream' },
  body: JSON.stringify({ model: 'm', messages: [{ role: 'user', content: prompt }], stream: true }),
});
if (reply.status !== 200) throw new Error(`chat: ${reply.status}`);

let done = false;
const parser = createParser({
  onEvent(event) {
    if (done) return;
    if (event.data === '[DONE]') {
      done = true;
      return;
    }
    const content = JSON.parse(event.data).choices?.[0]?.delta?.content;
    if (typeof content === 'string') process.stdout.write(content);
  },
});
const decoder = new TextDecoder();
for await (const bytes of reply.body) parser.feed(decoder.decode(bytes, { stream: true }));
parser.feed(decoder.decode());
