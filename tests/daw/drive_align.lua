ardour {
	["type"]    = "EditorHook",
	name        = "Drive Align Dub to Guide",
	description = [[Test driver.  Once the session is loaded it reports "loaded" in $DS_DRIVE_LOG
and waits for the file $DS_DRIVE_GO; then it selects the only region of the tracks "Guide" and
"Dub", runs the editor action in slot 1 and saves the session, reporting each step.  The test
quits Ardour afterwards (a quit from inside the hook would close the session under it).]]
}

function signals ()
	return LuaSignal.Set ():add ({ [LuaSignal.LuaTimerDS] = true })
end

function factory (params) return function (signal, ref, ...)
	-- Only once: the action's dialogs run a nested main loop in which the timer keeps firing.
	if signal ~= LuaSignal.LuaTimerDS or started or not Session then return end
	started = true

	local log = assert (io.open (os.getenv ("DS_DRIVE_LOG"), "w"))
	local function report (text)
		log:write (text .. "\n")
		log:flush ()
	end

	report ("loaded")
	local go = os.getenv ("DS_DRIVE_GO")
	for _ = 1, 1200 do
		if ARDOUR.LuaAPI.file_test (go, ARDOUR.LuaAPI.FileTest.Exists) then break end
		ARDOUR.LuaAPI.usleep (100000)
	end

	local sl = ArdourUI.SelectionList ()
	for _, name in ipairs ({ "Guide", "Dub" }) do
		local route = Session:route_by_name (name)
		assert (not route:isnil (), "no track " .. name)
		for region in route:to_track ():playlist ():region_list ():iter () do
			sl:push_back (Editor:regionview_from_region (region))
		end
	end
	Editor:set_selection (sl, ArdourUI.SelectionOp.Set)
	report ("selected " .. Editor:get_selection ().regions:regionlist ():size () .. " regions")

	Editor:access_action ("LuaAction", "script-1")
	report ("action returned")

	Session:save_state ("", false, false, false, false, false)
	report ("saved")
	log:close ()
end end
