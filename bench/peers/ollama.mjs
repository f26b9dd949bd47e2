// Peer for `brolt cast -m ollama/m`: the official Ollama client streams one generate call and
// writes each record's text as it arrives.
// Usage: node ollama.mjs http://127.0.0.1:PORT [PROMPT]
import { Ollama } from 'ollama';

const [host, prompt = 'hello'] = process.argv.slice(2);
const client = new Ollama({ host });
const stream = await client.generate({ model: 'm', prompt, stream: true });
for await (const part of stream) process.stdout.write(part.response);
