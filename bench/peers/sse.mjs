// Peer for `brolt cast -m giga`: Node's fetch takes an access token, posts a streamed chat
// completion and feeds the event stream to eventsource-parser, writing each choice's text.
// Usage: node sse.mjs http://127.0.0.1:PORT [PROMPT]
import { createParser } from 'eventsource-parser';

const [base, prompt = 'hello'] = process.argv.slice(2);

const tokenReply = await fetch(`${base}/api/v2/oauth`, {
  method: 'POST',
  headers: {
    RqUID: crypto.randomUUID(),
    'Content-Type': 'application/x-www-form-urlencoded',
    Authorization: 'Basic bench',
  },
  body: 'scope=GIGACHAT_API_PERS',
});
if (!tokenReply.ok) throw new Error(`token: ${tokenReply.status}`);
const { access_token: token } = await tokenReply.json();

const reply = await fetch(`${base}/api/v1/chat/completions`, {
  method: 'POST',
  headers: {
    Authorization: `Bearer ${token}`,
    'Content-Type': 'application/json',
    Accept: 'text/event-stream',
  },
  body: JSON.stringify({
    model: 'GigaChat:latest',
    messages: [{ role: 'user', content: prompt }],
    stream: true,
  }),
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
    for (const choice of JSON.parse(event.data).choices) process.stdout.write(choice.delta.content);
  },
});
const decoder = new TextDecoder();
for await (const bytes of reply.body) parser.feed(decoder.decode(bytes, { stream: true }));
parser.feed(decoder.decode());
