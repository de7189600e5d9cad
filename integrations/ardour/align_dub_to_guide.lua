ardour {
	["type"]    = "EditorAction",
	name        = "Align Dub to Guide",
	license     = "MIT",
	author      = "Dubsmith Pro",
	description = [[Aligns the selected Dub region to the selected Guide region with `dubsmith align`.
Select two mono audio regions on two tracks: the one on the upper track is the Guide, the other the Dub.
The Aligned file is written to the session's interchange folder and placed on a new track at the
Guide region's position; the Dub region is muted.]]
}

function factory () return function ()

	local TITLE = "Align Dub to Guide"

	-- The command line: `dubsmith` on PATH, or the program named by $DUBSMITH.
	local PROGRAM = os.getenv ("DUBSMITH") or "dubsmith"

	-- The last choice of the dialog, kept between runs and sessions.
	local CHOICE_FILE = ARDOUR.LuaAPI.build_filename (ARDOUR.user_config_directory (-1), "dubsmith-align.conf")

	local function message (text, kind)
		LuaDialog.Message (TITLE, text, kind or LuaDialog.MessageType.Error, LuaDialog.ButtonType.Close):run ()
	end

	-- One word for /bin/sh: everything between single quotes is literal, and a single quote
	-- inside the word is closed, escaped and reopened, so no file name can change the command.
	local function quote (word)
		return "'" .. string.gsub (tostring (word), "'", "'\\''") .. "'"
	end

	local function read_all (path)
		local f = io.open (path, "rb")
		if not f then return "" end
		local text = f:read ("a") or ""
		f:close ()
		return text
	end

	local function exists (path)
		return ARDOUR.LuaAPI.file_test (path, ARDOUR.LuaAPI.FileTest.Exists)
	end

	-- Runs the argument list and returns its exit status and everything it printed.  os.execute
	-- hands its string to /bin/sh -c and waits; the status and the output come back through two
	-- temporary files, removed again here.
	local function run (args)
		local log = os.tmpname ()
		local status_file = os.tmpname ()
		local words = {}
		for _, a in ipairs (args) do words[#words + 1] = quote (a) end
		os.execute (table.concat (words, " ") .. " </dev/null >" .. quote (log) .. " 2>&1; echo $? >" .. quote (status_file))
		local output = read_all (log)
		local status = tonumber (read_all (status_file)) or -1
		os.remove (log)
		os.remove (status_file)
		return status, output
	end

	-- Seconds for a range end, exact enough that the command line rounds them back to the sample.
	local function seconds (samples, rate)
		return string.format ("%.9f", samples / rate)
	end

	---------------------------------------------------------------------------
	-- The two selected regions, the Guide on the upper track.

	local selected = {}
	for r in Editor:get_selection ().regions:regionlist ():iter () do
		selected[#selected + 1] = r
	end
	if #selected ~= 2 then
		message ("Select two audio regions: the Guide on the upper track and the Dub on another track below it.")
		return
	end

	local function describe (region)
		local ar = region:to_audioregion ()
		if ar:isnil () then return nil, "\"" .. region:name () .. "\" is not an audio region." end
		local track = nil
		for route in Session:get_tracks ():iter () do
			local t = route:to_track ()
			if not t:isnil () and t:playlist ():sameinstance (region:playlist ()) then track = t end
		end
		if not track then return nil, "\"" .. region:name () .. "\" is on no track." end
		local fs = region:source (0):to_filesource ()
		if fs:isnil () then return nil, "\"" .. region:name () .. "\" has no source file." end
		return {
			region = region,
			track = track,
			order = track:presentation_info_ptr ():order (),
			path = fs:path (),
			position = region:position ():samples (),
			start = region:start ():samples (),
			length = region:length ():samples (),
		}
	end

	local a, err_a = describe (selected[1])
	local b, err_b = describe (selected[2])
	if not a or not b then
		message (err_a or err_b)
		return
	end
	if a.track:sameinstance (b.track) then
		message ("The Guide and the Dub must be on two different tracks (the Guide on the upper one).")
		return
	end
	local guide, dub = a, b
	if b.order < a.order then guide, dub = b, a end

	---------------------------------------------------------------------------
	-- Preset, method and refinement, remembering the last choice.

	local choice = { preset = 8, method = "time", refine = false }
	for key, value in string.gmatch (read_all (CHOICE_FILE), "(%w+)=(%w+)") do
		if key == "preset" and tonumber (value) and tonumber (value) >= 1 and tonumber (value) <= 10 then
			choice.preset = math.floor (tonumber (value))
		elseif key == "method" and (value == "time" or value == "harmonic") then
			choice.method = value
		elseif key == "refine" then
			choice.refine = (value == "1")
		end
	end

	local methods = { ["Time domain"] = "time", ["Harmonic"] = "harmonic" }
	local answer = LuaDialog.Dialog (TITLE, {
		{ type = "heading", title = "Guide: " .. guide.region:name () .. "   Dub: " .. dub.region:name () },
		{ type = "number", key = "preset", title = "Flexibility preset (1-5 basic, 6-10 advanced)",
		  min = 1, max = 10, step = 1, digits = 0, default = choice.preset },
		{ type = "dropdown", key = "method", title = "Editing method", values = methods,
		  default = choice.method == "harmonic" and "Harmonic" or "Time domain" },
		{ type = "checkbox", key = "refine", title = "Refine the warp path (advanced presets)", default = choice.refine },
	}):run ()
	if not answer then return end

	choice.preset = math.floor (answer["preset"] + 0.5)
	choice.method = answer["method"]
	choice.refine = answer["refine"] and true or false
	local cf = io.open (CHOICE_FILE, "w")
	if cf then
		cf:write (string.format ("preset=%d\nmethod=%s\nrefine=%d\n", choice.preset, choice.method, choice.refine and 1 or 0))
		cf:close ()
	end

	---------------------------------------------------------------------------
	-- The Aligned file, in the session's interchange folder, named after the Dub region.

	local folder = ARDOUR.LuaAPI.build_filename (Session:path (), "interchange", Session:name (), "audiofiles")
	if not ARDOUR.LuaAPI.file_test (folder, ARDOUR.LuaAPI.FileTest.IsDir) then
		message ("The session's audio folder is missing: " .. folder)
		return
	end
	local base = string.gsub (dub.region:name (), "[^%w%-_.]", "_") .. "-aligned"
	local out = ARDOUR.LuaAPI.build_filename (folder, base .. ".wav")
	local n = 1
	while exists (out) do
		n = n + 1
		out = ARDOUR.LuaAPI.build_filename (folder, base .. "-" .. n .. ".wav")
	end

	---------------------------------------------------------------------------
	-- Where the Guide region's first sample lies in the Aligned file, decided here alone.  A
	-- command line that knows --full-length writes the take over the Guide selection alone, so
	-- the take starts with that sample (and carries the Guide's time stamp); an older one wrote
	-- it on the whole Guide file's time line, where that sample is the region's start offset.

	local status, help = run ({ PROGRAM, "align", "--help" })
	if status ~= 0 then
		message ("Cannot run \"" .. PROGRAM .. " align\" (exit status " .. status .. "):\n\n" .. help)
		return
	end
	local LAYOUT = string.find (help, "--full-length", 1, true) ~= nil and "selection" or "guide file"
	local function offset_in_aligned_file ()
		if LAYOUT == "guide file" then return guide.start end
		return 0
	end

	local rate = Session:nominal_sample_rate ()
	local args = {
		PROGRAM, "align", guide.path, dub.path, "-o", out,
		"--guide-range", seconds (guide.start, rate) .. ":" .. seconds (guide.start + guide.length, rate),
		"--dub-range", seconds (dub.start, rate) .. ":" .. seconds (dub.start + dub.length, rate),
		"--preset", tostring (choice.preset),
		"--method", choice.method,
		"--quiet",
	}
	if choice.refine then args[#args + 1] = "--refine" end

	local st, output = run (args)
	if st ~= 0 or not exists (out) then
		os.remove (out)
		output = string.gsub (output, "%s+$", "")
		message ("dubsmith align failed (exit status " .. st .. "):\n\n" .. output)
		return
	end

	---------------------------------------------------------------------------
	-- The Aligned file on a new track named after the Dub's, its region trimmed to the Guide
	-- region and placed at the Guide region's position; the Dub region muted.

	local before = {}
	for t in Session:get_tracks ():iter () do before[t:to_stateful ():id ():to_s ()] = true end

	local files = C.StringVector ()
	files:push_back (out)
	local pos = Temporal.timepos_t (guide.position)
	Editor:do_embed (files, Editing.ImportDistinctFiles, Editing.ImportAsTrack, pos, ARDOUR.PluginInfo (), ARDOUR.Track ())

	local track = nil
	for route in Session:get_tracks ():iter () do
		if not before[route:to_stateful ():id ():to_s ()] then track = route:to_track () end
	end
	local aligned = nil
	if track then
		for r in track:playlist ():region_list ():iter () do aligned = r end
	end
	if not aligned then
		os.remove (out)
		message ("Ardour could not place the Aligned file on a new track.")
		return
	end
	local name = dub.track:name () .. " aligned"
	n = 1
	while not Session:route_by_name (name):isnil () do
		n = n + 1
		name = dub.track:name () .. " aligned " .. n
	end
	track:set_name (name)

	Session:begin_reversible_command (TITLE)
	aligned:to_stateful ():clear_changes ()
	aligned:set_length (Temporal.timecnt_t (guide.length))
	aligned:set_start (Temporal.timepos_t (offset_in_aligned_file ()))
	aligned:set_position (Temporal.timepos_t (guide.position))
	Session:add_stateful_diff_command (aligned:to_statefuldestructible ())
	dub.region:to_stateful ():clear_changes ()
	dub.region:set_muted (true)
	Session:add_stateful_diff_command (dub.region:to_statefuldestructible ())
	Session:commit_reversible_command (nil)
end end
