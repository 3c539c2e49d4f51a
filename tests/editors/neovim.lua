-- Driven by neovim.test.mjs: attaches velmor-lsp (VELMOR_LSP) to prog.vlm in the current
-- directory, asks what the test reads back, and writes it to out.json.
local out = {}
vim.cmd('edit prog.vlm')
local buf = vim.api.nvim_get_current_buf()
local id = vim.lsp.start_client({ cmd = { os.getenv('VELMOR_LSP') }, root_dir = vim.fn.getcwd(), name = 'velmor' })
vim.lsp.buf_attach_client(buf, id)

local function diagnostics()
  local list = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    table.insert(list, { line = d.lnum, col = d.col, end_col = d.end_col, message = d.message, severity = d.severity })
  end
  return list
end

local function at(line, character, method, extra)
  local params = { textDocument = { uri = vim.uri_from_bufnr(buf) }, position = { line = line, character = character } }
  for k, v in pairs(extra or {}) do params[k] = v end
  local replies = vim.lsp.buf_request_sync(buf, method, params, 5000)
  return replies and replies[id] and (replies[id].result or { error = replies[id].error or replies[id].err })
end

vim.wait(5000, function() return #vim.diagnostic.get(buf) > 0 end, 5)
out.diagnostics = diagnostics()
out.keyword_hover = at(3, 1, 'textDocument/hover')

-- The mistake corrected in the buffer, as a person types: the diagnostics go.
vim.api.nvim_buf_set_text(buf, 6, 10, 6, 15, { 'count' })
vim.wait(5000, function() return #vim.diagnostic.get(buf) == 0 end, 5)
out.corrected = diagnostics()

out.hover = at(4, 3, 'textDocument/hover')
out.definition = at(4, 20, 'textDocument/definition')
out.label_definition = at(5, 25, 'textDocument/definition')
out.references = at(1, 2, 'textDocument/references', { context = { includeDeclaration = true } })
out.rename = at(2, 2, 'textDocument/rename', { newName = 'add' })
out.bad_rename = at(2, 2, 'textDocument/rename', { newName = 'print' })
out.signature = at(4, 24, 'textDocument/signatureHelp')
local completion = at(6, 0, 'textDocument/completion')
out.completion = {}
for _, item in ipairs(completion and completion.items or {}) do
  out.completion[item.label] = item.kind
end
out.symbols = vim.lsp.buf_request_sync(buf, 'textDocument/documentSymbol', { textDocument = { uri = vim.uri_from_bufnr(buf) } }, 5000)[id].result
out.semantic = vim.lsp.buf_request_sync(buf, 'textDocument/semanticTokens/full', { textDocument = { uri = vim.uri_from_bufnr(buf) } }, 5000)[id].result
out.workspace = vim.lsp.buf_request_sync(buf, 'workspace/symbol', { query = 'helper' }, 5000)[id].result
vim.fn.writefile({ vim.fn.json_encode(out) }, 'out.json')
vim.lsp.stop_client(id)
vim.cmd('qall!')
