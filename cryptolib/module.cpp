// The module itself holds no code: every unit comes from velkcryptolib_core, linked whole so that
// each exported function is kept even though nothing inside the module calls it.
