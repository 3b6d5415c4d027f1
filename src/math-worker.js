'use strict';
// The calculator's worker: evaluates one expression per message and answers
// one text. Only plain arithmetic and a short list of functions and constants
// are evaluated; anything else in the expression is refused.

importScripts('vendor/math.js');

const nodeTypes = new Set(['OperatorNode', 'ConstantNode', 'FunctionNode', 'SymbolNode', 'ParenthesisNode']);
const names = new Set(['pi', 'e', 'sqrt', 'sin', 'cos', 'tan', 'asin', 'acos', 'atan', 'log', 'log10', 'exp', 'abs',
  'round', 'floor', 'ceil', 'min', 'max', 'pow']);

onmessage = (event) => {
  let answer;
  try {
    const tree = math.parse(String(event.data));
    tree.traverse((node) => {
      if (!nodeTypes.has(node.type)) throw new Error(node.type);
      if (node.type === 'SymbolNode' && !names.has(node.name)) throw new Error(node.name);
    });
    answer = String(tree.evaluate({}));
  } catch {
    answer = 'Sprawdź działanie.';
  }
  postMessage(answer);
};
