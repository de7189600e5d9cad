-- ardour7-lua make_session.lua create DIR NAME RATE
--     a new session at DIR with two mono tracks, "Guide" above "Dub", saved.
-- ardour7-lua make_session.lua place DIR NAME GUIDE_POS GUIDE_TRIM DUB_POS DUB_TRIM DUB_LENGTH
--     loads the session, whose tracks each hold one whole-file region, and edits them as a user
--     would: the Guide's front trimmed by GUIDE_TRIM samples and the region moved to GUIDE_POS;
--     the Dub's front trimmed by DUB_TRIM, its length cut to DUB_LENGTH and the region moved to
--     DUB_POS.  Prints each region's position, start and length in samples, then saves.

local mode, dir, name = arg[1], arg[2], arg[3]

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no None (Dummy) backend")

if mode == "create" then
	local rate = tonumber (arg[4])
	AudioEngine:set_sample_rate (rate)
	local s = assert (create_session (dir, name, rate), "cannot create the session")
	for _, track in ipairs ({ "Guide", "Dub" }) do
		local tl = s:new_audio_track (1, 2, nil, 1, track, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
		assert (tl:size () == 1, "cannot add the track " .. track)
	end
	s:save_state ("", false, false, false, false, false)
	close_session ()
elseif mode == "place" then
	local gpos, gtrim, dpos, dtrim, dlen = tonumber (arg[4]), tonumber (arg[5]), tonumber (arg[6]), tonumber (arg[7]), tonumber (arg[8])
	local s = assert (load_session (dir, name), "cannot load the session")
	local function only_region (track)
		local route = s:route_by_name (track)
		assert (not route:isnil (), "no track " .. track)
		local regions = route:to_track ():playlist ():region_list ()
		assert (regions:size () == 1, track .. " holds " .. regions:size () .. " regions")
		for r in regions:iter () do return r end
	end
	local g, d = only_region ("Guide"), only_region ("Dub")
	g:trim_front (Temporal.timepos_t (g:position ():samples () + gtrim))
	g:set_position (Temporal.timepos_t (gpos))
	d:trim_front (Temporal.timepos_t (d:position ():samples () + dtrim))
	d:set_length (Temporal.timecnt_t (dlen))
	d:set_position (Temporal.timepos_t (dpos))
	for _, r in ipairs ({ g, d }) do
		print (string.format ("region %s position %d start %d length %d", r:name (), r:position ():samples (), r:start ():samples (), r:length ():samples ()))
	end
	s:save_state ("", false, false, false, false, false)
	close_session ()
else
	error ("usage: make_session.lua create|place ...")
end
