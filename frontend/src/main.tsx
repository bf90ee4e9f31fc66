import { createRoot } from "react-dom/client";
import { App } from "./components/App";
import "./styles.css";

// The service set the cookie when it served /?token=…; the token has no
// business staying in the address bar or the history.
if (new URLSearchParams(location.search).has("token")) history.replaceState(null, "", location.pathname);

createRoot(document.getElementById("root")!).render(<App />);
