-- ardour7-lua ui_scripts.lua ACTION.lua HOOK.lua OUT_ACTIONS OUT_HOOK
--
-- Writes the two states that Ardour's script manager keeps in its "ui_scripts" file once a user
-- has added an editor action (slot 1) and an editor hook: each a Lua chunk that assigns the
-- script's name, text and compiled factory, serialised as Ardour serialises them.  The test
-- wraps them in the file's XML; the GUI then loads the scripts as if they had been added by hand.

local action_path, hook_path, out_actions, out_hook = arg[1], arg[2], arg[3], arg[4]

local function basic_serialize (o)
	if type (o) == "number" then return tostring (o) end
	return string.format ("%q", o)
end

local function serialize (name, value)
	local rv = name .. " = "
	if type (value) == "number" or type (value) == "string" or type (value) == "nil" then
		return rv .. basic_serialize (value) .. " "
	elseif type (value) == "table" then
		rv = rv .. "{} "
		for k, v in pairs (value) do
			rv = rv .. serialize (string.format ("%s[%s]", name, basic_serialize (k)), v) .. " "
		end
		return rv
	elseif type (value) == "function" then
		return rv .. string.format ("%q", string.dump (value, true))
	elseif type (value) == "boolean" then
		return rv .. tostring (value)
	end
	error ("cannot save a " .. type (value))
end

-- The script's name and its factory, as Ardour reads them: the script runs with a no-op
-- `ardour` descriptor function, in an environment of its own.
local function load_script (path)
	local f = assert (io.open (path, "rb"))
	local text = f:read ("a")
	f:close ()
	local descriptor = {}
	local env = setmetatable ({ ardour = function (d) descriptor = d end }, { __index = _G })
	assert (load (text, "=" .. path, "t", env)) ()
	assert (type (env.factory) == "function", path .. " has no factory")
	return text, descriptor.name, env.factory
end

local function write (path, text)
	local f = assert (io.open (path, "wb"))
	f:write (text)
	f:close ()
end

local text, name, factory = load_script (action_path)
write (out_actions, serialize ("scripts", { [1] = { n = name, s = text, f = factory, a = { ["x-script-origin"] = action_path } } }))

text, name, factory = load_script (hook_path)
write (out_hook, serialize ("s", { n = name, s = text, f = factory, a = {} }))
