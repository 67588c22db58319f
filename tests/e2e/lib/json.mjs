// JSON.parse answering `unknown` instead of `any`: the caller declares the
// shape it expects where it keeps the value.
/** @type {(text: string) => unknown} */
export const parseJson = JSON.parse;
