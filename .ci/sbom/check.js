// Checks CycloneDX documents against the official JSON schema of their version, with the
// CycloneDX project's own validator, and SPDX licence expressions with an SPDX parser.
//   node check.js sbom FILE...    each document valid; each licence expression in it parses
//   node check.js spdx EXPR...    each expression parses
'use strict';
const fs = require('fs');
const { Validation } = require('@cyclonedx/cyclonedx-library');
const parse = require('spdx-expression-parse');

function checkExpression(expression, where) {
    try {
        parse(expression);
    } catch (e) {
        throw new Error(`${where}: "${expression}" is not an SPDX expression: ${e.message}`);
    }
}

// Every licence expression anywhere in the document.
function* expressions(node) {
    if (Array.isArray(node)) {
        for (const item of node) yield* expressions(item);
    } else if (node && typeof node === 'object') {
        if (typeof node.expression === 'string') yield node.expression;
        for (const value of Object.values(node)) yield* expressions(value);
    }
}

async function checkSbom(file) {
    const text = fs.readFileSync(file, 'utf8');
    const version = JSON.parse(text).specVersion;
    // The validator takes the version as the document names it, and knows each one's schema.
    let errors;
    try {
        errors = await new Validation.JsonStrictValidator(version).validate(text);
    } catch (e) {
        throw new Error(`${file}: ${e.message}`);
    }
    if (errors !== null) {
        throw new Error(`${file}: not valid CycloneDX ${version}:\n${JSON.stringify(errors, null, 2)}`);
    }
    for (const expression of expressions(JSON.parse(text))) checkExpression(expression, file);
    console.log(`ok: ${file} (CycloneDX ${version})`);
}

async function main() {
    const [what, ...args] = process.argv.slice(2);
    if (!args.length || !['sbom', 'spdx'].includes(what)) {
        console.error('usage: node check.js sbom FILE... | spdx EXPR...');
        process.exit(2);
    }
    for (const arg of args) {
        if (what === 'sbom') {
            await checkSbom(arg);
        } else {
            checkExpression(arg, 'licence');
            console.log(`ok: ${arg}`);
        }
    }
}

main().catch((e) => {
    console.error(`FAILED: ${e.message}`);
    process.exit(1);
});
