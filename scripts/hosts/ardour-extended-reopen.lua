-- Opens the session ardour-extended-save.lua saved in a new process and plays it for a second
-- (the automation lane writes its value), prints parameter 0 and parameter GRUMLET_PARAM as the
-- restored instance reads them, and saves the session again as the snapshot "reopened", whose
-- state shows what the instance holds.
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = load_session(os.getenv("GRUMLET_SESSION"), "sess")
assert(s)
local track = s:route_by_name("Synth")
assert(not track:isnil(), "no track Synth")
local param = tonumber(os.getenv("GRUMLET_PARAM"))
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(300000)
for i = 0, 3 do
  local p = track:nth_plugin(i)
  if not p:isnil() and p:display_name() == "Grumlet" then
    print(string.format("reopened: parameter 0 = %.6f", ARDOUR.LuaAPI.get_processor_param(p, 0, true)))
    print(string.format("reopened: parameter %d = %.6f", param, ARDOUR.LuaAPI.get_processor_param(p, param, true)))
  end
end
print("saved again", s:save_state("reopened", false, false, false, false, false))
close_session()
quit()
